// A file that several processes append to in turn, each holding it alone
// while it reads, cuts and appends, and the rename that replaces a file
// with a new one whole. Every call passes the checkpoint of FileOpsFaults.h.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The file at a path, opened for reading and writing (created when missing,
// mode 0644 less the umask) and held under an exclusive lock of its open file
// description for the object's life. Owns its descriptor; not thread-safe.
class TLockedFile {
 public:
  // Opens and locks the file, waiting while another holder has it. When that
  // holder replaced the file meanwhile (ReplaceFile), the new one is opened,
  // so that nothing is written to a file no longer in the folder. A symbolic
  // link in its place is refused. Fails with EOSError.
  explicit TLockedFile(const std::string& path);
  ~TLockedFile();
  TLockedFile(const TLockedFile&) = delete;
  TLockedFile& operator=(const TLockedFile&) = delete;

  // The whole content. Fails with EOSError.
  std::string ReadAll();
  // Cuts the file to size bytes. Fails with EOSError.
  void Truncate(int64_t size);
  // Writes data at the end in one write call. A write that fails or ends
  // short is cut back, so the file ends as before; fails with EOSError.
  void Append(const std::string& data);
  // Writes the content through to stable storage (fdatasync). Fails with
  // EOSError.
  void Flush();
  // The path the file was opened with.
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  int FFd = -1;
};

// Renames from to to in one step, replacing a file that stands there (an
// existing name is never left half written: it is the old file or the new
// one). Fails with EOSError.
void ReplaceFile(const std::string& from, const std::string& to);

}  // namespace platform

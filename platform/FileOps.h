// File operations of the program: status, listing, moves that never replace,
// copies that keep the modification time, deletes and reads. Every call goes
// through one checkpoint where tests can make it fail with a chosen errno
// (FileOpsFaults.h), so that failures deep inside an update can be proven.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

// What the file system says about a path (symbolic links followed).
struct TFileStatus {
  bool Exists = false;
  bool IsDirectory = false;
  bool IsRegular = false;
  int64_t Size = 0;
  timespec MTime{};  // last write time
  mode_t Mode = 0;   // permission bits
};

// One entry of a folder listing.
struct TDirEntry {
  std::string Name;
  TFileStatus Status;
};

// The path's status; Exists false when it cannot be found or stat fails
// (errno tells why). Never raises.
TFileStatus GetFileStatus(const std::string& path);

// True for an existing regular file (after links).
bool FileExists(const std::string& path);

// True for an existing folder (after links).
bool DirectoryExists(const std::string& path);

// The entries of a folder, without "." and "..", in no particular order;
// entries that vanish while listed are left out. Fails with EOSError.
std::vector<TDirEntry> ListDirectory(const std::string& folder);

// The names in a folder, without "." and "..", in no particular order, with
// no status read (cheaper than ListDirectory). Fails with EOSError.
std::vector<std::string> ListNames(const std::string& folder);

// Renames from to to, failing when to exists (renameat2 RENAME_NOREPLACE).
// False on failure with errno set; never raises.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Removes a file (not a folder). False on failure with errno set; never raises.
bool DeleteFile(const std::string& path);

// Gives the owner write permission back (the file's "attributes to archive
// alone"). Fails with EOSError, for example when the file does not exist.
void MakeOwnerWritable(const std::string& path);

// Copies source to target, replacing a target file, with the source's
// permission bits and modification time (to the nanosecond). On failure the
// partial target is removed and EOSError is raised.
void CopyFileKeepTime(const std::string& source, const std::string& target);

// Creates the folder and its missing parents; fails with EOSError.
void CreateDirectories(const std::string& path);

// A file opened for reading from its start. Owns its descriptor.
class TFileReader {
 public:
  // Opens the file; fails with EOSError.
  explicit TFileReader(const std::string& path);
  ~TFileReader();
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;
  // Reads up to size bytes; 0 at the end. Fails with EOSError.
  size_t Read(void* buffer, size_t size);

 private:
  std::string FPath;
  int FFd = -1;
};

// The status of the path itself: a symbolic link is not followed (it is
// neither IsRegular nor IsDirectory). Exists false as for GetFileStatus.
TFileStatus GetLinkStatus(const std::string& path);

// Sets the permission bits of the file. Fails with EOSError.
void SetFileMode(const std::string& path, mode_t mode);

// The process's file mode creation mask (022 when it cannot be read).
mode_t ProcessUmask();

// A new file written from its start: created fresh with mode 0666 less the
// umask (an existing file or link of that name is removed first, never
// written through). Owns its descriptor; destroyed before Close it leaves
// what was written.
class TFileWriter {
 public:
  // Creates the file; fails with EOSError.
  explicit TFileWriter(const std::string& path);
  ~TFileWriter();
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;
  // Appends the bytes. Fails with EOSError.
  void Write(const void* data, size_t size);
  // Sets the file's size. Fails with EOSError.
  void SetSize(int64_t size);
  // Sets the permission bits. Fails with EOSError.
  void SetMode(mode_t mode);
  // Sets the last write time. Fails with EOSError.
  void SetModifyTime(const timespec& time);
  // Closes the file. Fails with EOSError.
  void Close();

 private:
  std::string FPath;
  int FFd = -1;
};

}  // namespace platform

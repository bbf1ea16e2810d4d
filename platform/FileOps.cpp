#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"

namespace platform {

namespace {

TFileFaultHook& Hook() {
  static TFileFaultHook hook;
  return hook;
}
bool HookInstalled = false;

// The checkpoint: false (with errno set) when the hook makes the call fail.
bool Allowed(TFileOp op, const std::string& path) {
  if (!HookInstalled) return true;
  const int error = Hook()(op, path);
  if (error == 0) return true;
  errno = error;
  return false;
}

[[noreturn]] void Raise(const std::string& what) { throw MakeOSError(what, errno); }

TFileStatus FromStat(const struct stat& st) {
  TFileStatus s;
  s.Exists = true;
  s.IsDirectory = S_ISDIR(st.st_mode);
  s.IsRegular = S_ISREG(st.st_mode);
  s.Size = st.st_size;
  s.MTime = st.st_mtim;
  s.Mode = st.st_mode & 07777;
  return s;
}

// A descriptor closed on scope exit.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
};

constexpr size_t kCopyBlock = 1 << 20;

// Copies the rest of in to out; false with errno set on failure. The kernel
// copy stops at the size the source had when opened (a file that grows
// meanwhile is copied as it was); plain reads go to the end.
bool CopyContent(int in, int out, off_t size, const std::string& source,
                 const std::string& target) {
  bool kernelCopy = true;
  off_t copied = 0;
  std::unique_ptr<char[]> buffer;
  for (;;) {
    if (!Allowed(TFileOp::Read, source) || !Allowed(TFileOp::Write, target)) return false;
    if (kernelCopy) {
      if (copied >= size) return true;
      const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size - copied, 0);
      if (n > 0) {
        copied += n;
        continue;
      }
      if (n == 0) return true;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
      kernelCopy = false;  // fall back to plain reads and writes
    }
    if (!buffer) buffer.reset(new char[kCopyBlock]);
    const ssize_t n = read(in, buffer.get(), kCopyBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer.get() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

}  // namespace

void SetFileFaultHook(TFileFaultHook hook) {
  HookInstalled = static_cast<bool>(hook);
  Hook() = std::move(hook);
}

TFileStatus GetFileStatus(const std::string& path) {
  struct stat st;
  if (!Allowed(TFileOp::Stat, path) || stat(path.c_str(), &st) != 0) return {};
  return FromStat(st);
}

bool FileExists(const std::string& path) { return GetFileStatus(path).IsRegular; }

bool DirectoryExists(const std::string& path) { return GetFileStatus(path).IsDirectory; }

std::vector<TDirEntry> ListDirectory(const std::string& folder) {
  if (!Allowed(TFileOp::ListDir, folder)) Raise("Cannot list folder " + folder);
  DIR* dir = opendir(folder.c_str());
  if (!dir) Raise("Cannot list folder " + folder);
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, closedir);
  const int dfd = dirfd(dir);
  std::vector<TDirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) Raise("Cannot list folder " + folder);
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // vanished or a dangling link
    entries.push_back({name, FromStat(st)});
  }
  return entries;
}

std::vector<std::string> ListNames(const std::string& folder) {
  if (!Allowed(TFileOp::ListDir, folder)) Raise("Cannot list folder " + folder);
  DIR* dir = opendir(folder.c_str());
  if (!dir) Raise("Cannot list folder " + folder);
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, closedir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) Raise("Cannot list folder " + folder);
      return names;
    }
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (!Allowed(TFileOp::Rename, from)) return false;
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool DeleteFile(const std::string& path) {
  if (!Allowed(TFileOp::Unlink, path)) return false;
  return unlink(path.c_str()) == 0;
}

void MakeOwnerWritable(const std::string& path) {
  struct stat st;
  if (!Allowed(TFileOp::Chmod, path) || stat(path.c_str(), &st) != 0 ||
      chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
    Raise("Cannot change the attributes of " + path);
}

void CopyFileKeepTime(const std::string& source, const std::string& target) {
  TFd in, out;
  struct stat st;
  if (!Allowed(TFileOp::Open, source) || (in.Fd = open(source.c_str(), O_RDONLY | O_CLOEXEC)) < 0 ||
      fstat(in.Fd, &st) != 0)
    Raise("Cannot open " + source);
  // A new file of our own: an existing target (or a link in its place) is
  // removed first, never written through.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!Allowed(TFileOp::Create, target)) Raise("Cannot create " + target);
  out.Fd = open(target.c_str(), flags, 0600);
  if (out.Fd < 0 && errno == EEXIST && unlink(target.c_str()) == 0)
    out.Fd = open(target.c_str(), flags, 0600);
  if (out.Fd < 0) Raise("Cannot create " + target);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  bool ok = CopyContent(in.Fd, out.Fd, st.st_size, source, target) &&
            fchmod(out.Fd, st.st_mode & 07777) == 0 && Allowed(TFileOp::SetTimes, target) &&
            futimens(out.Fd, times) == 0;
  if (ok) {
    ok = close(out.Fd) == 0;
    out.Fd = -1;
  }
  if (!ok) {
    const int error = errno;
    unlink(target.c_str());
    errno = error;
    Raise("Cannot copy " + source + " to " + target);
  }
}

void CreateDirectories(const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) CreateDirectories(path.substr(0, slash));
  if (!Allowed(TFileOp::MkDir, path) || (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST))
    Raise("Cannot create folder " + path);
}

TFileReader::TFileReader(const std::string& path) : FPath(path) {
  if (!Allowed(TFileOp::Open, path) || (FFd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
    Raise("Cannot open " + path);
  posix_fadvise(FFd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

TFileReader::~TFileReader() {
  if (FFd >= 0) close(FFd);
}

size_t TFileReader::Read(void* buffer, size_t size) {
  for (;;) {
    if (!Allowed(TFileOp::Read, FPath)) Raise("Cannot read " + FPath);
    const ssize_t n = read(FFd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) Raise("Cannot read " + FPath);
  }
}

TFileStatus GetLinkStatus(const std::string& path) {
  struct stat st;
  if (!Allowed(TFileOp::Stat, path) || lstat(path.c_str(), &st) != 0) return {};
  return FromStat(st);
}

void SetFileMode(const std::string& path, mode_t mode) {
  if (!Allowed(TFileOp::Chmod, path) || chmod(path.c_str(), mode & 07777) != 0)
    Raise("Cannot change the attributes of " + path);
}

mode_t ProcessUmask() {
  // Read without changing it: umask() would set it for every thread at once.
  std::unique_ptr<FILE, int (*)(FILE*)> status(fopen("/proc/self/status", "re"), fclose);
  char line[256];
  while (status && fgets(line, sizeof line, status.get())) {
    unsigned mask = 0;
    if (sscanf(line, "Umask: %o", &mask) == 1) return static_cast<mode_t>(mask & 0777);
  }
  return 022;
}

TFileWriter::TFileWriter(const std::string& path) : FPath(path) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!Allowed(TFileOp::Create, path)) Raise("Cannot create " + path);
  FFd = open(path.c_str(), flags, 0666);
  if (FFd < 0 && errno == EEXIST && unlink(path.c_str()) == 0)
    FFd = open(path.c_str(), flags, 0666);
  if (FFd < 0) Raise("Cannot create " + path);
}

TFileWriter::~TFileWriter() {
  if (FFd >= 0) close(FFd);
}

void TFileWriter::Write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (!Allowed(TFileOp::Write, FPath)) Raise("Cannot write " + FPath);
    const ssize_t n = write(FFd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Raise("Cannot write " + FPath);
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void TFileWriter::SetSize(int64_t size) {
  if (!Allowed(TFileOp::Write, FPath) || ftruncate(FFd, size) != 0) Raise("Cannot write " + FPath);
}

void TFileWriter::SetMode(mode_t mode) {
  if (!Allowed(TFileOp::Chmod, FPath) || fchmod(FFd, mode & 07777) != 0)
    Raise("Cannot change the attributes of " + FPath);
}

void TFileWriter::SetModifyTime(const timespec& time) {
  const timespec times[2] = {{0, UTIME_OMIT}, time};
  if (!Allowed(TFileOp::SetTimes, FPath) || futimens(FFd, times) != 0)
    Raise("Cannot set the time of " + FPath);
}

void TFileWriter::Close() {
  const int fd = FFd;
  FFd = -1;
  if (close(fd) != 0) Raise("Cannot write " + FPath);
}

}  // namespace platform

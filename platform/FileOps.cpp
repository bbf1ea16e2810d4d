#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"
#include "platform/PathText.h"

namespace platform {

namespace {

TFileFaultHook& Hook() {
  static TFileFaultHook hook;
  return hook;
}
bool HookInstalled = false;

TFreeSpaceHook& SpaceHook() {
  static TFreeSpaceHook hook;
  return hook;
}
bool SpaceHookInstalled = false;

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
  s.IsLink = S_ISLNK(st.st_mode);
  s.Size = st.st_size;
  s.MTime = st.st_mtim;
  s.Mode = st.st_mode & 07777;
  s.Device = st.st_dev;
  s.Inode = st.st_ino;
  return s;
}

// A descriptor closed on scope exit.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
};

// Writes all of data; false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t w = write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

constexpr size_t kCopyBlock = 1 << 20;
// The most one kernel copy call moves, so that the bytes copied of a large
// file are reported while it is copied.
constexpr off_t kKernelCopyChunk = off_t{8} << 20;

// Copies the rest of in to out, adding the bytes copied to copied and telling
// each piece to onBytes (when set); false with errno set on failure. The
// kernel copy stops at the size the source had when opened or at its end,
// whichever comes first; plain reads go to the end. The caller compares what
// was copied with what it expected.
bool CopyContent(int in, int out, off_t size, const std::string& source, const std::string& target,
                 off_t& copied, const std::function<void(int64_t)>& onBytes) {
  bool kernelCopy = true;
  std::unique_ptr<char[]> buffer;
  for (;;) {
    if (!Allowed(TFileOp::Read, source) || !Allowed(TFileOp::Write, target)) return false;
    if (kernelCopy) {
      if (copied >= size) return true;
      const ssize_t n =
          copy_file_range(in, nullptr, out, nullptr,
                          static_cast<size_t>(std::min(size - copied, kKernelCopyChunk)), 0);
      if (n > 0) {
        copied += n;
        if (onBytes) onBytes(n);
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
    if (!WriteAll(out, buffer.get(), static_cast<size_t>(n))) return false;
    copied += n;
    if (onBytes) onBytes(n);
  }
}

TEntryKind KindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return TEntryKind::File;
    case DT_DIR:
      return TEntryKind::Folder;
    case DT_LNK:
      return TEntryKind::Link;
    case DT_UNKNOWN:
      return TEntryKind::Unknown;
    default:
      return TEntryKind::Other;
  }
}

TEntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return TEntryKind::File;
  if (S_ISDIR(mode)) return TEntryKind::Folder;
  if (S_ISLNK(mode)) return TEntryKind::Link;
  return TEntryKind::Other;
}

// Reads a folder's entries with getdents64 (no status of the folder itself,
// unlike opendir) and calls add(name, kind) for each but "." and "..": the
// listing's kind, or where it does not tell, the status of the entry itself
// (never through a link). False with errno set when the folder cannot be
// opened or read.
template <class TAdd>
bool ReadFolder(const std::string& folder, TAdd add) {
  TFd dir;
  dir.Fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.Fd < 0) return false;
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t n = getdents64(dir.Fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      TEntryKind kind = KindOf(e->d_type);
      struct stat st;
      if (kind == TEntryKind::Unknown && fstatat(dir.Fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        kind = KindOfMode(st.st_mode);
      add(e->d_name, kind);
    }
  }
}

// fsync of a file or folder opened read-only.
void Sync(const std::string& path, int flags, const char* what) {
  TFd fd;
  if (!Allowed(TFileOp::Sync, path) || (fd.Fd = open(path.c_str(), flags | O_CLOEXEC)) < 0 ||
      fsync(fd.Fd) != 0)
    Raise(std::string("Cannot flush ") + what + " " + path);
}

}  // namespace

bool FileOpAllowed(TFileOp op, const std::string& path) { return Allowed(op, path); }

void SetFileFaultHook(TFileFaultHook hook) {
  HookInstalled = static_cast<bool>(hook);
  Hook() = std::move(hook);
}

void SetFreeSpaceHook(TFreeSpaceHook hook) {
  SpaceHookInstalled = static_cast<bool>(hook);
  SpaceHook() = std::move(hook);
}

TFileStatus GetFileStatus(const std::string& path) {
  struct stat st;
  if (!Allowed(TFileOp::Stat, path) || stat(path.c_str(), &st) != 0) return {};
  return FromStat(st);
}

bool FileExists(const std::string& path) { return GetFileStatus(path).IsRegular; }

bool DirectoryExists(const std::string& path) { return GetFileStatus(path).IsDirectory; }

std::vector<TDirEntry> ListDirectory(const std::string& folder) {
  std::vector<TDirEntry> entries;
  for (TDirName& entry : ListEntries(folder)) {
    struct stat st;
    const std::string path = folder + "/" + entry.Name;
    if (!Allowed(TFileOp::Stat, path) || stat(path.c_str(), &st) != 0)
      continue;  // vanished or a dangling link
    entries.push_back({std::move(entry.Name), FromStat(st)});
  }
  return entries;
}

std::vector<TDirName> ListEntries(const std::string& folder) {
  std::vector<TDirName> entries;
  if (!Allowed(TFileOp::ListDir, folder) ||
      !ReadFolder(folder, [&](const char* name, TEntryKind kind) {
        entries.push_back({name, kind});
      }))
    Raise("Cannot list folder " + folder);
  return entries;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  if (!Allowed(TFileOp::ListDir, folder) ||
      !ReadFolder(folder, [&](const char* name, TEntryKind) { names.emplace_back(name); }))
    Raise("Cannot list folder " + folder);
  return names;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (Allowed(TFileOp::Rename, from) &&
      renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // NFS and some FUSE file systems refuse the flag (EINVAL), old kernels the
  // call: a second name and the removal of the first refuse a target too.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (!Allowed(TFileOp::Link, from) || link(from.c_str(), to.c_str()) != 0) return false;
  if (!Allowed(TFileOp::Unlink, from) || unlink(from.c_str()) != 0) {
    const int error = errno;
    unlink(to.c_str());  // the second name goes again: the move did not happen
    errno = error;
    return false;
  }
  return true;
}

bool DeleteFile(const std::string& path) {
  if (!Allowed(TFileOp::Unlink, path)) return false;
  return unlink(path.c_str()) == 0;
}

void MakeOwnerWritable(const std::string& path) {
  struct stat st;
  if (!Allowed(TFileOp::Chmod, path) || lstat(path.c_str(), &st) != 0)
    Raise("Cannot change the attributes of " + path);
  if (S_ISLNK(st.st_mode)) return;
  // Not through a link that took the file's place since the lstat either.
  if (fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno != EOPNOTSUPP)
    Raise("Cannot change the attributes of " + path);
}

void CopyFileKeepTime(const std::string& source, const std::string& target, int64_t expectedSize,
                      bool startFlush, const std::function<void(int64_t)>& onBytes) {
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
  if (out.Fd < 0 && errno == EEXIST && Allowed(TFileOp::Unlink, target) &&
      unlink(target.c_str()) == 0)
    out.Fd = open(target.c_str(), flags, 0600);
  if (out.Fd < 0) Raise("Cannot create " + target);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  off_t copied = 0;
  struct stat after;
  bool ok = false;
  try {
    ok = CopyContent(in.Fd, out.Fd, st.st_size, source, target, copied, onBytes);
  } catch (...) {
    unlink(target.c_str());  // what onBytes threw ends the copy
    throw;
  }
  // A source that changed size while it was copied gives a short or mixed
  // copy: that is a failed copy, not one to stamp with the source's time.
  if (ok && ((expectedSize >= 0 && copied != expectedSize) || fstat(in.Fd, &after) != 0 ||
             after.st_size != copied)) {
    ok = false;
    errno = EIO;
  }
  ok = ok && Allowed(TFileOp::Chmod, target) && fchmod(out.Fd, st.st_mode & 07777) == 0 &&
       Allowed(TFileOp::SetTimes, target) && futimens(out.Fd, times) == 0;
  if (ok) {
    // Writing starts now, while the next files are copied; a later FlushFile
    // then finds little left to do.
    if (startFlush) sync_file_range(out.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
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

void CreateDirectories(const std::string& folder, mode_t mode) {
  const std::string path = WithoutTrailingSlashes(folder);
  if (path.empty()) return;
  const TFileStatus status = GetFileStatus(path);
  if (status.IsDirectory) return;
  if (status.Exists) {
    errno = ENOTDIR;
    Raise("Cannot create folder " + path);
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) CreateDirectories(path.substr(0, slash), mode);
  if (!Allowed(TFileOp::MkDir, path)) Raise("Cannot create folder " + path);
  if (mkdir(path.c_str(), mode) == 0) return;
  // Made by someone else meanwhile is as good, as long as it is a folder.
  if (errno == EEXIST) {
    if (DirectoryExists(path)) return;
    errno = ENOTDIR;
  }
  Raise("Cannot create folder " + path);
}

void FlushFile(const std::string& path) { Sync(path, O_RDONLY, "file"); }

void FlushFolder(const std::string& path) { Sync(path, O_RDONLY | O_DIRECTORY, "folder"); }

size_t FlushFiles(const std::vector<std::string>& paths) {
  for (size_t i = 0; i < paths.size(); ++i)
    if (!Allowed(TFileOp::Sync, paths[i])) return i;
  // Each flush waits for the device; several waiting at once share commits.
  constexpr size_t kFlushThreads = 8;
  std::atomic<size_t> next{0}, failed{paths.size()};
  std::atomic<int> failure{0};
  auto work = [&] {
    for (size_t i; (i = next++) < paths.size();) {
      TFd fd;
      if ((fd.Fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC)) >= 0 && fsync(fd.Fd) == 0)
        continue;
      size_t expected = paths.size();
      if (failed.compare_exchange_strong(expected, i)) failure = errno;
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < std::min(kFlushThreads, paths.size()); ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  errno = failure;
  return failed;
}

bool AppendToFile(const std::string& path, const std::string& data, bool truncate) {
  TFd fd;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  if (!Allowed(TFileOp::Create, path) || (fd.Fd = open(path.c_str(), flags, 0644)) < 0)
    return false;
  return Allowed(TFileOp::Write, path) && WriteAll(fd.Fd, data.data(), data.size());
}

TFileReader::TFileReader(const std::string& path, bool followLinks) : FPath(path) {
  const int flags = O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  if (!Allowed(TFileOp::Open, path) || (FFd = open(path.c_str(), flags)) < 0)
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

std::string CanonicalPath(const std::string& path) {
  if (!Allowed(TFileOp::Stat, path)) return {};
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), free);
  return resolved ? std::string(resolved.get()) : std::string();
}

void SetFileMode(const std::string& path, mode_t mode) {
  // A link fails (EOPNOTSUPP): the mode of what it points to is not ours.
  if (!Allowed(TFileOp::Chmod, path) ||
      fchmodat(AT_FDCWD, path.c_str(), mode & 07777, AT_SYMLINK_NOFOLLOW) != 0)
    Raise("Cannot change the attributes of " + path);
}

int64_t FreeSpace(const std::string& path) {
  struct statvfs st;
  if (!Allowed(TFileOp::StatFs, path) || statvfs(path.c_str(), &st) != 0)
    Raise("Cannot read the free space of " + path);
  const int64_t bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  return SpaceHookInstalled ? SpaceHook()(path, bytes) : bytes;
}

int64_t AllocationUnit(const std::string& path) {
  struct statvfs st;
  if (!Allowed(TFileOp::StatFs, path) || statvfs(path.c_str(), &st) != 0)
    Raise("Cannot read the free space of " + path);
  return static_cast<int64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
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

TFileWriter::TFileWriter(const std::string& path, TCreate create) : FPath(path) {
  if (create == SharedExclusive) {
    if ((FFd = CreateSharedFile(path, O_WRONLY)) < 0) Raise("Cannot create " + path);
    return;
  }
  if (create == AppendExisting) {
    if (!Allowed(TFileOp::Open, path) ||
        (FFd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) < 0)
      Raise("Cannot open " + path);
    struct stat st {};
    int error = 0;
    if (fstat(FFd, &st) != 0 || (S_ISREG(st.st_mode) && lseek(FFd, 0, SEEK_END) < 0))
      error = errno;
    else if (!S_ISREG(st.st_mode))
      error = EINVAL;
    if (error != 0) {
      close(FFd);
      FFd = -1;
      errno = error;
      Raise("Cannot open " + path);
    }
    return;
  }
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const mode_t mode = 0600;
  if (!Allowed(TFileOp::Create, path)) Raise("Cannot create " + path);
  FFd = open(path.c_str(), flags, mode);
  if (FFd < 0 && create == ReplaceExisting && errno == EEXIST && Allowed(TFileOp::Unlink, path) &&
      unlink(path.c_str()) == 0)
    FFd = open(path.c_str(), flags, mode);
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

void TFileWriter::Flush() {
  if (!Allowed(TFileOp::Sync, FPath) || fdatasync(FFd) != 0) Raise("Cannot flush " + FPath);
}

void TFileWriter::StartWriteBack() {
  if (FFd >= 0) sync_file_range(FFd, 0, 0, SYNC_FILE_RANGE_WRITE);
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

std::string ReadWholeFile(const std::string& path) {
  TFileReader reader(path);
  std::string content;
  struct stat st;
  if (Allowed(TFileOp::Stat, path) && stat(path.c_str(), &st) == 0 && st.st_size > 0)
    content.reserve(st.st_size);
  char buffer[65536];
  for (size_t n; (n = reader.Read(buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  return content;
}

void WriteNewFile(const std::string& path, const std::string& data) {
  TFd out;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!Allowed(TFileOp::Create, path)) Raise("Cannot create " + path);
  out.Fd = open(path.c_str(), flags, 0666);
  if (out.Fd < 0 && errno == EEXIST && Allowed(TFileOp::Unlink, path) && unlink(path.c_str()) == 0)
    out.Fd = open(path.c_str(), flags, 0666);
  if (out.Fd < 0) Raise("Cannot create " + path);
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    ok = Allowed(TFileOp::Write, path);
    if (!ok) break;
    const ssize_t w = write(out.Fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w >= 0;
    if (ok) done += static_cast<size_t>(w);
  }
  if (ok) {
    ok = close(out.Fd) == 0;
    out.Fd = -1;
  }
  if (!ok) {
    const int error = errno;
    if (out.Fd >= 0) close(out.Fd);
    out.Fd = -1;
    unlink(path.c_str());
    errno = error;
    Raise("Cannot write " + path);
  }
}

}  // namespace platform

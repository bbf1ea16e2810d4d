#include "platform/LockedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Exceptions.h"
#include "platform/FileLock.h"
#include "platform/FileOpsFaults.h"

namespace platform {

namespace {

[[noreturn]] void Raise(const std::string& what) { throw MakeOSError(what, errno); }

// True when the path names the very file the descriptor holds.
bool StillNamed(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

TLockedFile::TLockedFile(const std::string& path) : FPath(path) {
  for (;;) {
    if (!FileOpAllowed(TFileOp::Open, path)) Raise("Cannot open " + path);
    FFd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (FFd < 0) Raise("Cannot open " + path);
    if (!LockOpenFile(FFd, true)) {
      const int error = errno;
      close(FFd);
      FFd = -1;
      errno = error;
      Raise("Cannot lock " + path);
    }
    if (StillNamed(FFd, path)) return;
    // Replaced while this process waited: the lock of the new file counts.
    close(FFd);
    FFd = -1;
  }
}

TLockedFile::~TLockedFile() {
  if (FFd >= 0) close(FFd);
}

std::string TLockedFile::ReadAll() {
  std::string content;
  char buffer[65536];
  for (off_t at = 0;;) {
    if (!FileOpAllowed(TFileOp::Read, FPath)) Raise("Cannot read " + FPath);
    const ssize_t n = pread(FFd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Raise("Cannot read " + FPath);
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

void TLockedFile::Truncate(int64_t size) {
  if (!FileOpAllowed(TFileOp::Write, FPath) || ftruncate(FFd, size) != 0)
    Raise("Cannot write " + FPath);
}

void TLockedFile::Append(const std::string& data) {
  const off_t end = lseek(FFd, 0, SEEK_END);
  if (end < 0) Raise("Cannot write " + FPath);
  ssize_t written = -1;
  if (FileOpAllowed(TFileOp::Write, FPath)) {
    do {
      written = pwrite(FFd, data.data(), data.size(), end);
    } while (written < 0 && errno == EINTR);
  }
  if (written == static_cast<ssize_t>(data.size())) return;
  const int error = written < 0 ? errno : ENOSPC;  // a short write: the disk is full
  // Whatever part of the data got there goes again; should that fail too,
  // readers drop the torn tail.
  const bool cut = ftruncate(FFd, end) == 0;
  static_cast<void>(cut);
  errno = error;
  Raise("Cannot write " + FPath);
}

void TLockedFile::Flush() {
  if (!FileOpAllowed(TFileOp::Sync, FPath) || fdatasync(FFd) != 0) Raise("Cannot flush " + FPath);
}

void ReplaceFile(const std::string& from, const std::string& to) {
  if (!FileOpAllowed(TFileOp::Rename, from) || std::rename(from.c_str(), to.c_str()) != 0)
    Raise("Cannot rename " + from + " to " + to);
}

}  // namespace platform

#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"

namespace platform {

namespace {

// Never through a link; O_NONBLOCK so that a FIFO in the file's place cannot
// hold the open up (it is refused once opened).
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The existing lock file; -1 with errno set.
int OpenExisting(const std::string& path) {
  if (!FileOpAllowed(TFileOp::Open, path)) return -1;
  return open(path.c_str(), kOpenFlags);
}

// Read and write for the owner and for whoever may write the folder, with the
// folder's group when the group may. Both steps are best effort: a group the
// user is not in stays the user's own, and a lock file with fewer rights still
// locks for this user.
void GiveAccess(int fd, const struct stat& folder) {
  mode_t mode = 0600;
  if (folder.st_mode & S_IWGRP) mode |= 0060;
  if (folder.st_mode & S_IWOTH) mode |= 0006;
  if ((mode & 0060) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
  (void)!fchmod(fd, mode);
}

// Makes the lock file with its final mode and group: unnamed first, then
// linked in under its name, so that no other user ever finds it half made.
// Where the file system cannot make unnamed files, it is created under its
// name and given its mode right after. -1 with errno set on failure (EEXIST
// when another process made it meanwhile).
int Create(const std::string& path) {
  if (!FileOpAllowed(TFileOp::Create, path)) return -1;
  const std::string folder = FolderOf(path);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return -1;
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    GiveAccess(fd, st);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    const int error = errno;
    close(fd);
    // Without /proc there is no name to link through: made under its name below.
    if (error != ENOENT || access("/proc/self/fd", F_OK) == 0) {
      errno = error;
      return -1;
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
  fd = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) GiveAccess(fd, st);
  return fd;
}

}  // namespace

TFileLock::~TFileLock() {
  // Closing the descriptor drops the lock; the file stays (see the header).
  close(FFd);
}

std::unique_ptr<TFileLock> TFileLock::TryTake(const std::string& path) {
  int fd = OpenExisting(path);
  if (fd < 0 && errno == ENOENT) {
    fd = Create(path);
    if (fd < 0 && errno == EEXIST) fd = OpenExisting(path);
  }
  if (fd < 0) throw MakeOSError("Cannot open the lock file " + path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw EOSError(EINVAL, "Cannot open the lock file " + path + ": not a regular file");
  }
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
    return std::unique_ptr<TFileLock>(new TFileLock(path, fd));
  const int error = errno;
  close(fd);
  if (error == EAGAIN || error == EACCES) return nullptr;
  throw MakeOSError("Cannot lock " + path, error);
}

}  // namespace platform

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

// The existing lock file; -1 with errno set.
int OpenExisting(const std::string& path) {
  if (!FileOpAllowed(TFileOp::Open, path)) return -1;
  return open(path.c_str(), kOpenFlags);
}

}  // namespace

bool LockOpenFile(int fd, bool wait) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (!wait || errno != EINTR) return false;
  }
}

TFileLock::~TFileLock() {
  // Closing the descriptor drops the lock; the file stays (see the header).
  close(FFd);
}

std::unique_ptr<TFileLock> TFileLock::TryTake(const std::string& path) {
  int fd = OpenExisting(path);
  if (fd < 0 && errno == ENOENT) {
    // Made for whoever may write the folder, so that each of them may take it.
    fd = CreateSharedFile(path, kOpenFlags);
    if (fd < 0 && errno == EEXIST) fd = OpenExisting(path);
  }
  if (fd < 0) throw MakeOSError("Cannot open the lock file " + path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw EOSError("Cannot open the lock file " + path + ": not a regular file", EINVAL);
  }
  if (LockOpenFile(fd, false)) return std::unique_ptr<TFileLock>(new TFileLock(path, fd));
  const int error = errno;
  close(fd);
  if (error == EAGAIN || error == EACCES) return nullptr;
  throw MakeOSError("Cannot lock " + path, error);
}

}  // namespace platform

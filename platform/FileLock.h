// A lock file held with an open-file-description lock (F_OFD_SETLK): the lock
// belongs to the open file, so it ends with the holder's last descriptor,
// also when the holder is killed, and a second open in the same process
// conflicts as another process's would. The file itself stays for good (its
// removal would race with a process that has just opened it): a lock file
// that is there says nothing, only a held lock does.
//
// Who may take the lock of a file made here: the lock file gets read and
// write permission for the owner and for each class of users (group, others)
// that may write the folder it is made in (the umask plays no part), and the
// folder's group when the group may write it. Whoever may change the folder's
// content may so take its lock; nobody else may. The file appears with that
// mode at once (made unnamed, then linked in) where the file system allows.
#pragma once

#include <memory>
#include <string>

namespace platform {

// The one lock primitive of the program's lock files: takes the exclusive
// lock of the open file description of fd (F_OFD_SETLK), waiting for
// another holder when wait is set (EINTR retried), else false with errno
// EAGAIN or EACCES when another holds it. False with errno set on failure.
bool LockOpenFile(int fd, bool wait);

class TFileLock {
 public:
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Takes the lock of the file at path, making the file when missing.
  // Returns the held lock; null when another open file holds it (this
  // process's included). Never follows a symbolic link and never opens what
  // is not a regular file. Fails with EOSError (naming the path) when the
  // file cannot be made, opened or locked. The descriptor is closed on exec.
  // Creating and opening pass the file operations' checkpoint
  // (FileOpsFaults.h) as Create and Open.
  static std::unique_ptr<TFileLock> TryTake(const std::string& path);

  // The lock file's path.
  const std::string& Path() const { return FPath; }

 private:
  TFileLock(std::string path, int fd) : FPath(std::move(path)), FFd(fd) {}
  std::string FPath;
  int FFd;
};

}  // namespace platform

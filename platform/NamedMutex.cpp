#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/Folders.h"

namespace platform {

// Letters, digits, '-' and '_' stand for themselves; everything else, a
// separator or a dot included, becomes %XX. "." and ".." can thus never arise.
std::string EscapeRuntimeName(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string result;
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    if (plain) {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += hex[c >> 4];
      result += hex[c & 15];
    }
  }
  return result;
}

std::string TNamedMutex::LockFilePath(const std::string& name) {
  return UserRuntimeFolder() + "/mutex-" + EscapeRuntimeName(name) + ".lock";
}

TNamedMutex::~TNamedMutex() {
  // Closing the descriptor drops the lock. The file stays: removing it would
  // race with a process that has just opened it.
  if (FHandle >= 0) close(FHandle);
}

std::unique_ptr<TNamedMutex> TNamedMutex::TryCreate(const std::string& name) {
  std::string path;
  try {
    path = LockFilePath(name);
  } catch (...) {
    return nullptr;  // no runtime folder: the mutex cannot be created
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<TNamedMutex>(new TNamedMutex(name, fd));
}

bool TNamedMutex::Exists(const std::string& name) {
  std::string path;
  try {
    path = LockFilePath(name);
  } catch (...) {
    return false;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;  // never made, so nobody holds it
  // Only asks whether a conflicting lock is there; taking even a shared lock
  // for a moment could make a concurrent TryCreate fail.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace platform

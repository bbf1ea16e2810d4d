// The file operations that make what the users of a shared tree share:
// folders made beneath a root as folders of the one they are made in, and
// files made for whoever may write their folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/FileOpsFaults.h"
#include "platform/PathText.h"

namespace platform {

namespace {

[[noreturn]] void Raise(const std::string& what) { throw MakeOSError(what, errno); }

// A descriptor closed on scope exit.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
};

// Read and write for the owner and for whoever may write the folder
// (status folder), with the folder's group when the group may. Both steps
// are best effort: a group the user is not in stays the user's own, and a
// file with fewer rights still serves this user.
void GiveSharedAccess(int fd, const struct stat& folder) {
  mode_t mode = 0600;
  if (folder.st_mode & S_IWGRP) mode |= 0060;
  if (folder.st_mode & S_IWOTH) mode |= 0006;
  if ((mode & 0060) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
  (void)!fchmod(fd, mode);
}

// The permission bits of a folder made with mode in a folder of parentMode
// (set-group-ID included) by a process of the umask: mode less the umask,
// never writable by others where the parent is not. A parent its group may
// write is shared by that group: the new folder gives the group what mode
// gives it and write (as far as the parent gives them), whatever the umask,
// and takes the parent's set-group-ID bit along.
mode_t SharedFolderMode(mode_t parentMode, mode_t mode, mode_t umask) {
  mode_t bits = mode & ~umask & 0777;
  if ((parentMode & S_IWOTH) == 0) bits &= ~S_IWOTH;
  if ((parentMode & S_IWGRP) != 0 && (mode & 0070) != 0)
    bits |= ((mode & 0070) | S_IWGRP) & parentMode & 0070;
  return bits | (parentMode & S_ISGID);
}

// Gives the folder just made (fd) the mode it takes in its parent (status
// parent): the parent's group first where that group may write the parent
// (a group the user is not in leaves the folder the user's group's, without
// the group's share), then SharedFolderMode. False with errno set.
bool ShareLikeParent(int fd, const struct stat& parent, mode_t mode) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  mode_t parentMode = parent.st_mode;
  if ((parentMode & S_IWGRP) != 0 && st.st_gid != parent.st_gid &&
      fchown(fd, static_cast<uid_t>(-1), parent.st_gid) != 0)
    parentMode &= ~static_cast<mode_t>(S_IWGRP);
  const mode_t wanted = SharedFolderMode(parentMode, mode, ProcessUmask());
  return (st.st_mode & 07777) == wanted || fchmod(fd, wanted) == 0;
}

// Opens the folder name of the folder dir (path: its whole path, for the
// checkpoint and the error), making it when missing (mkdirat, then given the
// mode it takes in dir, ShareLikeParent); never through a link. Fails with
// EOSError, ENOTDIR when a link, a file or anything else that is not a
// folder stands in its place.
int OpenOrMakeFolder(int dir, const std::string& name, const std::string& path, mode_t mode) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dir, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    if (!FileOpAllowed(TFileOp::MkDir, path)) Raise("Cannot create folder " + path);
    if (mkdirat(dir, name.c_str(), mode) == 0) {
      struct stat parent;
      TFd made;
      if ((made.Fd = openat(dir, name.c_str(), flags)) < 0 || fstat(dir, &parent) != 0 ||
          !ShareLikeParent(made.Fd, parent, mode))
        Raise("Cannot create folder " + path);
      fd = made.Fd;
      made.Fd = -1;
      return fd;
    }
    // Made by someone else meanwhile is as good, as long as it is a folder.
    if (errno != EEXIST) Raise("Cannot create folder " + path);
    fd = openat(dir, name.c_str(), flags);
  }
  // A link (ELOOP) or a file (ENOTDIR) in the place of the folder.
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) errno = ENOTDIR;
  if (fd < 0) Raise("Cannot create folder " + path);
  return fd;
}

}  // namespace

int CreateSharedFile(const std::string& path, int flags) {
  if (!FileOpAllowed(TFileOp::Create, path)) return -1;
  const std::string folder = FolderOf(path);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return -1;
  // Unnamed first, given its mode and group, then linked in under its name.
  int fd = open(folder.c_str(), O_TMPFILE | (flags & O_ACCMODE) | O_CLOEXEC, 0600);
  if (fd >= 0) {
    GiveSharedAccess(fd, st);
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
  // Where the file system cannot make unnamed files: made private under its
  // name and given its mode before anything is written into it.
  fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) GiveSharedAccess(fd, st);
  return fd;
}

void CreateFoldersBeneath(const std::string& folder, const std::string& relative, mode_t mode) {
  const std::string root = WithoutTrailingSlashes(folder);
  TFd dir;
  if (!DirectoryExists(root)) {
    // The folders above root are made as the system makes them; root itself
    // as a folder of the one it is made in.
    const size_t slash = root.find_last_of('/');
    const std::string parent = FolderOf(root);
    if (slash != std::string::npos && slash > 0) CreateDirectories(parent, mode);
    if ((dir.Fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
      Raise("Cannot open folder " + parent);
    const int made = OpenOrMakeFolder(dir.Fd, root.substr(slash + 1), root, mode);
    close(dir.Fd);
    dir.Fd = made;
  } else if ((dir.Fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
    Raise("Cannot open folder " + root);
  }
  std::string path = root;
  for (size_t start = 0; start < relative.size();) {
    const size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    path += "/" + part;
    const int next = OpenOrMakeFolder(dir.Fd, part, path, mode);
    close(dir.Fd);
    dir.Fd = next;
  }
}

}  // namespace platform

// The checkpoint that every file operation of FileOps.h passes. Tests install
// a hook to make chosen operations fail; the program never installs one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The kinds of file operations that pass the checkpoint.
enum class TFileOp {
  Stat,
  ListDir,
  Open,
  Create,
  Read,
  Write,
  Rename,
  Link,
  Unlink,
  Chmod,
  MkDir,
  SetTimes,
  Sync,
  StatFs  // the free space of a file system (FreeSpace)
};

// Called before each operation with its kind and path (for Rename and Link the
// source path, for Sync the file or folder flushed); returns 0 to let it run or
// an errno to make it fail with that code (EINVAL for Rename stands for a file
// system that refuses no-replace renames, so the link fallback follows).
// It may also act on the file system itself (remove a folder, for example).
using TFileFaultHook = std::function<int(TFileOp op, const std::string& path)>;

// Installs the hook for the whole process (an empty one removes it). Not
// thread-safe against running file operations: install it before them.
void SetFileFaultHook(TFileFaultHook hook);

// Called by FreeSpace with the path and the bytes the file system reports;
// returns the bytes to report instead (a test makes a disk look full).
using TFreeSpaceHook = std::function<int64_t(const std::string& path, int64_t bytes)>;

// Installs the hook for the whole process (an empty one removes it). Not
// thread-safe against running file operations: install it before them.
void SetFreeSpaceHook(TFreeSpaceHook hook);

// The checkpoint itself, for the file units of platform beside FileOps (the
// lock files, the run record): true when the operation may run, false with
// errno set when the hook makes it fail.
bool FileOpAllowed(TFileOp op, const std::string& path);

// Creates the file at path, failing when the name exists (a link included),
// for whoever may change the content of its folder: read and write for the
// owner and for each class of users (group, others) that may write the
// folder, the umask playing no part, and the folder's group when the group
// may (both best effort: a group the user is not in leaves the file the
// user's). The file appears under its name with that mode at once (made
// unnamed, then linked in); where the file system cannot make unnamed files
// it is made under its name and given its mode before anything is written.
// flags: the access mode (O_WRONLY or O_RDWR) and what else open is to get;
// the descriptor is closed on exec. Returns the open descriptor, which the
// caller owns; -1 with errno set on failure. Passes the checkpoint as Create.
int CreateSharedFile(const std::string& path, int flags);

}  // namespace platform

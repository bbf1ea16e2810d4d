// File operations of the program: status, listing, moves that never replace,
// copies that keep the modification time, deletes, reads, appends and
// flushes to stable storage. Every call passes one checkpoint before each
// system call it makes on the file system, where tests can make it fail with
// a chosen errno (FileOpsFaults.h), so that failures deep inside an update
// can be proven. Only the clean-up after a failure (the removal of what the
// failed call made itself) and the hint to start writing a file back pass no
// checkpoint: they change nothing a caller sees.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What the file system says about a path (symbolic links followed, but by
// GetLinkStatus).
struct TFileStatus {
  bool Exists = false;
  bool IsDirectory = false;
  bool IsRegular = false;
  bool IsLink = false;  // a symbolic link itself (GetLinkStatus only)
  int64_t Size = 0;
  timespec MTime{};  // last write time
  mode_t Mode = 0;   // permission bits
  dev_t Device = 0;  // with Inode: the same file under two names
  ino_t Inode = 0;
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

// What a folder listing says an entry is, without following a link: a
// symbolic link is a Link, whatever it leads to. Unknown: the entry vanished
// while it was listed.
enum class TEntryKind { File, Folder, Link, Other, Unknown };

// One entry of a folder listing without its status.
struct TDirName {
  std::string Name;
  TEntryKind Kind = TEntryKind::Unknown;
};

// The entries of a folder with their kind, without "." and "..", in no
// particular order; a status is read (never through a link) only where the
// file system's listing does not tell the kind. Fails with EOSError.
std::vector<TDirName> ListEntries(const std::string& folder);

// Renames from to to, failing when to exists (renameat2 RENAME_NOREPLACE;
// where the file system refuses the flag, a link to the new name and an
// unlink of the old one, which refuse an existing target as well). False on
// failure with errno set, both names as they were; never raises.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Removes a file (not a folder). False on failure with errno set; never raises.
bool DeleteFile(const std::string& path);

// Gives the owner write permission back (the file's "attributes to archive
// alone"). A symbolic link is left as it is: nothing is changed through it
// (removing a link needs no permission of its own). Fails with EOSError, for
// example when nothing exists at path.
void MakeOwnerWritable(const std::string& path);

// Copies source to target, replacing a target file (a link in its place is
// removed, never written through), with the source's permission bits and
// modification time (to the nanosecond); the target is private (0600) until
// it takes them. The copy fails
// when the bytes copied differ from expectedSize (when it is not negative: the
// size a listing gave) or from the source's size after the copy (a file that
// shrank or grew meanwhile). On failure the partial target is removed and
// EOSError is raised. The target's content is not flushed (see FlushFile);
// with startFlush its writing to storage begins at once, without waiting.
// onBytes (when set) is told the bytes of each piece as it is copied, on the
// calling thread; what it throws ends the copy (the partial target removed).
void CopyFileKeepTime(const std::string& source, const std::string& target,
                      int64_t expectedSize = -1, bool startFlush = false,
                      const std::function<void(int64_t)>& onBytes = {});

// Creates the folder and its missing parents with mode (less the umask);
// fails with EOSError, also when something that is not a folder stands in
// the place of one.
void CreateDirectories(const std::string& path, mode_t mode = 0700);

// Creates the folders of relative ("/" between parts) below root, each
// missing one as a folder of the one it is made in: mode less the umask,
// never writable by others where that folder is not; in a folder its group
// may write, the new one is that group's (the folder's group, given where
// the user is in it), gives the group what mode gives it and write (as far
// as that folder does) whatever the umask, and keeps its set-group-ID bit,
// so that every user who may update a shared tree may update what another
// added. No symbolic link below root is followed: each part is opened with
// O_NOFOLLOW from the folder before it, so nothing is ever created outside
// root. A missing root is made so in its parent, the folders above it with
// CreateDirectories (links above root are the system's business). Fails
// with EOSError (ENOTDIR) when a link, a file or anything else that is not
// a folder stands in the place of a part.
void CreateFoldersBeneath(const std::string& root, const std::string& relative, mode_t mode);

// Writes the file's content and metadata through to stable storage (fsync).
// Fails with EOSError.
void FlushFile(const std::string& path);

// Writes a folder's entries (names created, renamed or removed in it) through
// to stable storage. Fails with EOSError.
void FlushFolder(const std::string& path);

// Flushes many files and folders (fsync each) with a few threads at once, so
// that the file system can group their commits: far faster than one after
// the other. The checkpoint is passed for every path, in order, on the
// calling thread before any flush. Returns the index of a path that could not
// be flushed (errno set), or paths.size() when all were. Never raises.
size_t FlushFiles(const std::vector<std::string>& paths);

// Appends data to the file, creating it (mode 0644 less the umask) when
// missing; with truncate the file is emptied first. One write call for the
// data. False on any failure, errno set; never raises.
bool AppendToFile(const std::string& path, const std::string& data, bool truncate = false);

// A file opened for reading from its start. Owns its descriptor.
class TFileReader {
 public:
  // Opens the file; fails with EOSError, without followLinks also when path
  // itself is a symbolic link (ELOOP): what it leads to is never read.
  explicit TFileReader(const std::string& path, bool followLinks = true);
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

// The absolute path of what path names with every symbolic link resolved
// (realpath); "" when it leads nowhere or cannot be resolved. Never raises.
std::string CanonicalPath(const std::string& path);

// Sets the permission bits of the file itself. Fails with EOSError, also
// for a symbolic link, whose target is never changed.
void SetFileMode(const std::string& path, mode_t mode);

// The bytes the program may still write on the file system that holds path
// (statvfs: available blocks times their size). Fails with EOSError.
int64_t FreeSpace(const std::string& path);

// The allocation unit of the file system that holds path (statvfs f_frsize,
// else f_bsize): what the smallest file takes of its free space. Fails with
// EOSError.
int64_t AllocationUnit(const std::string& path);

// The process's file mode creation mask (022 when it cannot be read).
mode_t ProcessUmask();

// A new file written from its start. Owns its descriptor; not thread-safe;
// destroyed before Close it leaves what was written.
class TFileWriter {
 public:
  // How the file is made.
  enum TCreate {
    // Created fresh and private (mode 0600) until SetMode gives it its
    // mode: an existing file or link of that name is removed first, never
    // written through.
    ReplaceExisting,
    // Created with mode 0600; fails when the name exists.
    Exclusive,
    // Created for whoever may change the folder's content, with the lock
    // files' rule (CreateSharedFile, FileOpsFaults.h: read and write for the
    // owner and for each class of users that may write the folder, with the
    // folder's group), appearing with that mode at once; fails when the
    // name exists, a link included.
    SharedExclusive,
    // Not created: an existing regular file (never a link), opened as it is
    // for writing on at its end; fails when there is none.
    AppendExisting,
  };
  // Creates (or opens) the file; fails with EOSError.
  explicit TFileWriter(const std::string& path, TCreate create = ReplaceExisting);
  ~TFileWriter();
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;
  // Appends the bytes. Fails with EOSError.
  void Write(const void* data, size_t size);
  void Write(const std::string& data) { Write(data.data(), data.size()); }
  // Writes what was written through to stable storage (fdatasync). Fails
  // with EOSError.
  void Flush();
  // Starts writing what was written to stable storage without waiting for it,
  // so that a later flush finds little left to do. Never fails.
  void StartWriteBack();
  // Sets the file's size. Fails with EOSError.
  void SetSize(int64_t size);
  // Sets the permission bits. Fails with EOSError.
  void SetMode(mode_t mode);
  // Sets the last write time. Fails with EOSError.
  void SetModifyTime(const timespec& time);
  // Closes the file. Fails with EOSError.
  void Close();
  // The path the writer was opened with.
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  int FFd = -1;
};

// Whole files: settings read at once, downloads written at once.

// The whole content of a file. Fails with EOSError when it cannot be opened
// or read.
std::string ReadWholeFile(const std::string& path);

// Writes data as the whole content of path, made anew: an existing file (or
// a link in its place) is removed first, never written through; a new file
// gets 0666 less the umask. On failure the partial file is removed and
// EOSError is raised.
void WriteNewFile(const std::string& path, const std::string& data);

}  // namespace platform

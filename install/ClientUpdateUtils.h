// The file inventory of an update: a record per file (size, last write time,
// CRC-32), lists of such records keyed by the path relative to a root folder
// and built from wildcard masks, the checksum itself, path normalisation and
// the conversion of wire names (relative paths with "\") to native paths
// inside the installation.
#pragma once
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"

// Whether TFileInfo::Equals also compares checksums; false at start, set by
// every CompareFilesEquals. Part of the file inventory's interface that other
// programs of the installation use, kept although the updater's own run
// compares without it. Main thread only.
extern bool UseCRC;

// One file: its folder, name, last write time (local, to the millisecond),
// size, CRC-32 (computed on first read) and a tag for the caller.
class TFileInfo {
 public:
  // From known values; CRC and tag 0.
  TFileInfo(std::string AFileName, std::string AFilePath, int64_t ASize,
            platform::TDateTime AFileTime);
  // From an entry found in folder APath by a folder listing.
  TFileInfo(std::string APath, const platform::TDirEntry& ASearchRec);
  // Looks the file up on disk (the name may be a wildcard pattern: the last
  // match is taken). A missing file or one of zero bytes gives an empty
  // record: no name, no folder, size 0, time 0. Never fails.
  explicit TFileInfo(const std::string& AFullFileName);
  virtual ~TFileInfo() = default;

  // The folder that holds the file ("" for an empty record).
  const std::string& Path() const { return FPath; }
  // The file name as found on disk.
  const std::string& FileName() const { return FFileName; }
  // The last write time, local, to the millisecond.
  platform::TDateTime FileTime() const { return FDT; }
  // The size in bytes.
  int64_t Size() const { return FSize; }
  // Free for the caller; 0 at creation.
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t value) { FTag = value; }
  // Path and FileName joined with "/" (the name alone when Path is empty).
  std::string FullPath() const;
  // The checksum; while it is 0 it is computed anew: 0 when no file exists
  // at FullPath (a symbolic link there is not read through). Fails with
  // EOSError when the file exists but cannot be read.
  uint32_t CRC32();
  // True for the same object, or equal Size and exactly equal FileTime and,
  // with UseCRC, equal CRC32. Names and folders take no part.
  bool Equals(TFileInfo& Obj);
  // False when a name is empty or a file is missing; else sets UseCRC to
  // AUseCRC and compares records built from the two full names. Offered to
  // other programs of the installation (as UseCRC).
  static bool CompareFilesEquals(const std::string& AFileName1, const std::string& AFileName2,
                                 bool AUseCRC);

 private:
  std::string FPath;
  std::string FFileName;
  platform::TDateTime FDT = 0;
  uint32_t FCRC32 = 0;
  int64_t FSize = 0;
  int32_t FTag = 0;
};

// A list of strings each carrying an owned object of type T.
template <class T>
class TStringList {
 public:
  virtual ~TStringList() = default;
  // The number of entries.
  int Count() const { return static_cast<int>(FItems.size()); }
  // The string of an entry (index must be valid).
  const std::string& Strings(int AIndex) const { return FItems.at(AIndex).first; }
  // Appends an entry owning AData; returns its index.
  int AddData(const std::string& AString, std::unique_ptr<T> AData) {
    FItems.emplace_back(AString, std::move(AData));
    return Count() - 1;
  }
  // The index of the first entry whose object is that very object; -1 when none.
  int IndexOfData(const T* AData) const {
    for (int i = 0; i < Count(); ++i)
      if (FItems[i].second.get() == AData) return i;
    return -1;
  }
  // The object of an entry (owned by the list).
  T* GetData(int AIndex) const { return FItems.at(AIndex).second.get(); }
  // Replaces the object of an entry; the old one is freed.
  void SetData(int AIndex, std::unique_ptr<T> Value) {
    FItems.at(AIndex).second = std::move(Value);
  }
  // Removes an entry and frees its object.
  void Delete(int AIndex) { FItems.erase(FItems.begin() + AIndex); }
  // Removes all entries.
  void Clear() { FItems.clear(); }

 protected:
  std::vector<std::pair<std::string, std::unique_ptr<T>>> FItems;
};

// A symbolic link of a tree listed with its inside links followed leads out
// of the tree; Key is its relative path ("\" between parts).
class ELinkLeadsOut : public platform::Exception {
 public:
  ELinkLeadsOut(std::string AKey, const std::string& APath);
  std::string Key;
};

// Files below a root folder, keyed by their relative path with "\" between
// folder names (a file in the root is its bare name); sorted after a build by
// that key without regard to case.
class TFilesList : public TStringList<TFileInfo> {
 public:
  // Clears the list and adds the files matching each non-empty mask (a path
  // of wildcard parts relative to ARootDir, "/" or "\" between them; see the
  // .cpp). Parts never match "." or "..", so no mask leaves ARootDir; the
  // update journal in ARootDir (its name in any letter case) is never
  // listed, nor are the staged files of an update (names ending in ".~new"
  // or ".~del", any letter case). Each folder is listed once for all masks,
  // and only entries a mask matches are asked for their status. A symbolic
  // link below the root is never followed: it is one entry of its folder,
  // listed (as a file a mask matches, with its own size and time) but never
  // walked into; with AFollowLinksInside a link that leads to a file or
  // folder inside the root is taken for it instead (one leading nowhere is
  // left out) and one that leads out fails the build with ELinkLeadsOut.
  // True when a file was found; false for a missing root. Listing errors
  // propagate with EOSError, keeping the entries added before.
  bool BuildFileList(const std::vector<std::string>& AMasks, const std::string& ARootDir,
                     bool AFollowLinksInside = false);
  // A new list built so: true with the list in AList (the caller owns it), or
  // false with AList empty when nothing was found.
  static bool BuildFileList(const std::vector<std::string>& AMasks, const std::string& ARootDir,
                            std::unique_ptr<TFilesList>& AList);
  // The index of the entry with that key (case ignored) in a sorted list; -1
  // when none.
  int IndexOf(const std::string& AKey) const;
  // Sorts the entries by key without regard to case (stable).
  void Sort();

 private:
  struct TWalk;
  void Walk(TWalk& walk, const std::string& relKey, const std::string& relPath,
            const std::vector<std::string>& parts, size_t index);
};

// The CRC-32 of the file's content (zlib's value; 0 for an empty file).
// Fails with EOSError when the file cannot be opened or read.
uint32_t FileCRC32(const std::string& AFileName);

// The CRC-32 of the stream's content from its start; 0 for no stream or an
// empty one. The stream's position is restored. Offered to other programs of
// the installation; the updater reads files with FileCRC32.
uint32_t StreamCRC32(std::istream* AStream);

// The CRC-32 of a memory block, continuing from crc (0 to start).
uint32_t BufferCRC32(uint32_t crc, const void* data, size_t size);

// "\" turned into "/", doubled separators after the first character reduced
// (one pass, so a leading "//" stays), trailing ones removed while the text
// is at least two characters long. "" stays "".
std::string NormalizePath(const std::string& APath);

// Gives the owner write permission back (EOSError when impossible, for
// example for a missing file; another user's file, whose mode this user may
// not change, is left as it is), then deletes the file without checking.
void ForceDeleteFile(const std::string& AFileName);

// True when the name ends in a suffix of the update's staged files (".~new",
// ".~del", ".~prt", ".~cut"), in any letter case.
bool IsStagingName(const std::string& AName);

// The native relative path of a wire name ("\" or "/" between parts). Fails
// with platform::Exception "Unsafe file name: <name>" for an absolute name
// or a part that is empty, "." or "..".
std::string WireToRelative(const std::string& AWireName);

// The native path inside ARoot for a wire name (relative, "\" or "/" between
// parts). Each part is matched without regard to case against what exists,
// so "SUB\FILE.DLL" finds "sub/File.dll"; parts that do not exist are kept as
// given. Fails with platform::Exception "Unsafe file name: <name>" for an
// absolute name or a part that is empty, "." or "..".
std::string ResolveInstallPath(const std::string& ARoot, const std::string& AWireName);

// ResolveInstallPath for many names of one run, which never leads through a
// symbolic link of the installation: each folder is listed at
// most once and its names remembered, and every name the run resolves that
// is not on disk is remembered too (the run itself is the only writer of the
// installation, and it is about to create that name). So two spellings of a
// new name in one run are one file, as the installation's case-insensitive
// naming requires. Main thread only.
class TInstallPathResolver {
 public:
  explicit TInstallPathResolver(std::string ARoot) : FRoot(std::move(ARoot)) {}
  // As ResolveInstallPath, matching also the names resolved earlier. With
  // AMatchName false only the folders are matched and the file name is kept
  // as given (and remembered). Fails as ResolveInstallPath, and with ENError
  // "Не удалось обновить файл: <name> (папка <folder> в установке -
  // символическая ссылка)" (logged) when a folder of the name is a symbolic
  // link of the installation (or was one when this resolver first met it).
  std::string Resolve(const std::string& AWireName, bool AMatchName = true);
  // Creates the (resolved) folders of the name that are missing, 0755 less
  // the umask and shared as the folder each is made in (in a group-shared
  // installation the group's, group-writable, set-group-ID), never through a
  // link (CreateFoldersBeneath). Fails as Resolve, and with EOSError.
  void EnsureFolderOf(const std::string& AWireName);

 private:
  struct TFolder {
    std::string Path;
    std::string Rel;     // relative to the root, "/" between parts; "" for the root
    std::string LinkAt;  // the folder (Rel) at or above that is a link; "" for none
    std::unordered_set<std::string> Links;  // names of entries that are links
    bool Exists = false;
    bool Listed = false;                                 // listed (or known to be empty)
    std::unordered_map<std::string, std::string> Names;  // folded name -> first spelling
    std::unordered_set<std::string> Spelt;               // every name as spelt
  };
  TFolder& Folder(const std::vector<std::string>& parts, size_t count);
  std::string MatchIn(TFolder& folder, const std::string& part, bool AMatchName = true);
  std::string FRoot;
  std::map<std::string, TFolder> FFolders;  // by folded relative folder
};

// Joins a folder and a name with one "/".
std::string JoinPath(const std::string& AFolder, const std::string& AName);

#include "install/ClientUpdateUtils.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "errors/NError.h"
#include "install/UpdateJournal.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"

bool UseCRC = false;

namespace {

// The block a checksum reads at a time (the value does not depend on it):
// large enough that the calls cost nothing beside the bytes, small enough
// that the block the kernel copies into stays in the processor's cache for
// the checksum that follows; with nothing changed the run reads the whole
// installation this way.
constexpr size_t kCRCBlock = 256 << 10;

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(separator, start);
    parts.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// The CRC-32 of the file at path itself: a symbolic link put there since it
// was listed is not read through (fails with EOSError).
uint32_t OwnFileCRC32(const std::string& path) {
  platform::TFileReader reader(path, false);
  thread_local std::unique_ptr<char[]> buffer(new char[kCRCBlock]);
  uint32_t crc = 0;
  for (size_t n; (n = reader.Read(buffer.get(), kCRCBlock)) > 0;)
    crc = BufferCRC32(crc, buffer.get(), n);
  return crc;
}

}  // namespace

ELinkLeadsOut::ELinkLeadsOut(std::string AKey, const std::string& APath)
    : platform::Exception("A symbolic link leads out of the listed folder: " + APath),
      Key(std::move(AKey)) {}

std::string JoinPath(const std::string& AFolder, const std::string& AName) {
  if (AFolder.empty()) return AName;
  return AFolder.back() == '/' ? AFolder + AName : AFolder + "/" + AName;
}

// --- TFileInfo ---

TFileInfo::TFileInfo(std::string AFileName, std::string AFilePath, int64_t ASize,
                     platform::TDateTime AFileTime)
    : FPath(std::move(AFilePath)), FFileName(std::move(AFileName)), FDT(AFileTime), FSize(ASize) {}

TFileInfo::TFileInfo(std::string APath, const platform::TDirEntry& ASearchRec)
    : FPath(std::move(APath)),
      FFileName(ASearchRec.Name),
      FDT(platform::FromFileTime(ASearchRec.Status.MTime)),
      FSize(ASearchRec.Status.Size) {}

TFileInfo::TFileInfo(const std::string& AFullFileName) {
  const size_t slash = AFullFileName.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : AFullFileName.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? AFullFileName : AFullFileName.substr(slash + 1);
  platform::TDirEntry found;
  bool have = false;
  if (!HasWildcard(name)) {
    found = {name, platform::GetFileStatus(AFullFileName)};
    have = found.Status.IsRegular;
  }
  if (!have) {
    // The name as a pattern, as the folder search takes it; the last match wins.
    try {
      for (const auto& entry : platform::ListDirectory(folder.empty() ? "." : folder))
        if (entry.Status.IsRegular && platform::MatchesMask(entry.Name, name)) {
          found = entry;
          have = true;
        }
    } catch (const platform::EOSError&) {
      // An unreadable folder holds no file we could find: the record stays empty.
    }
  }
  if (have && found.Status.Size != 0) *this = TFileInfo(folder, found);
}

std::string TFileInfo::FullPath() const {
  return FPath.empty() ? FFileName : JoinPath(FPath, FFileName);
}

uint32_t TFileInfo::CRC32() {
  // A link is no file whose content is the installation's: 0, never read.
  if (FCRC32 == 0)
    FCRC32 = platform::GetLinkStatus(FullPath()).IsRegular ? OwnFileCRC32(FullPath()) : 0;
  return FCRC32;
}

bool TFileInfo::Equals(TFileInfo& Obj) {
  if (&Obj == this) return true;
  if (FSize != Obj.FSize || FDT != Obj.FDT) return false;
  return !UseCRC || CRC32() == Obj.CRC32();
}

bool TFileInfo::CompareFilesEquals(const std::string& AFileName1, const std::string& AFileName2,
                                   bool AUseCRC) {
  if (AFileName1.empty() || AFileName2.empty()) return false;
  if (!platform::FileExists(AFileName1) || !platform::FileExists(AFileName2)) return false;
  TFileInfo first(AFileName1), second(AFileName2);
  UseCRC = AUseCRC;
  return first.Equals(second);
}

// --- TFilesList ---

// The listings and statuses of one build, so that each folder is listed once
// and each entry asked for its status at most once, whatever the masks.
struct TFilesList::TWalk {
  std::string Root;
  bool FollowInside = false;  // links that stay inside the root are followed
  std::string CanonicalRoot;  // the root without links, for FollowInside
  std::unordered_map<std::string, std::vector<platform::TDirName>> Listings;  // by folder
  std::unordered_map<std::string, platform::TFileStatus> Statuses;            // by entry

  const std::vector<platform::TDirName>& Listing(const std::string& folder) {
    auto found = Listings.find(folder);
    if (found == Listings.end())
      found = Listings.emplace(folder, platform::ListEntries(folder)).first;
    return found->second;
  }
  // The status of the entry itself; of what it leads to for a link that is
  // followed.
  const platform::TFileStatus& Status(const std::string& path, bool follow) {
    auto found = Statuses.find(path);
    if (found == Statuses.end())
      found =
          Statuses
              .emplace(path, follow ? platform::GetFileStatus(path) : platform::GetLinkStatus(path))
              .first;
    return found->second;
  }
  // Whether the walk takes a link for what it leads to: only with
  // FollowInside, and only when that lies inside the root (a link leading
  // nowhere is no file). Fails with ELinkLeadsOut for one that leads out.
  bool Follows(const std::string& key, const std::string& path) {
    if (!FollowInside) return false;
    const std::string target = platform::CanonicalPath(path);
    if (target.empty()) return false;
    if (target != CanonicalRoot && !target.starts_with(JoinPath(CanonicalRoot, "")))
      throw ELinkLeadsOut(key, path);
    return true;
  }
  // The kind of the entry as the walk takes it: a link is a Link, unless it
  // is followed.
  platform::TEntryKind Kind(const std::string& key, const std::string& folder,
                            const platform::TDirName& entry) {
    if (entry.Kind != platform::TEntryKind::Link) return entry.Kind;
    const std::string path = JoinPath(folder, entry.Name);
    if (!Follows(key, path)) return platform::TEntryKind::Link;
    const platform::TFileStatus& status = Status(path, true);
    return status.IsDirectory ? platform::TEntryKind::Folder
           : status.IsRegular ? platform::TEntryKind::File
                              : platform::TEntryKind::Other;
  }
};

bool TFilesList::BuildFileList(const std::vector<std::string>& AMasks, const std::string& ARootDir,
                               bool AFollowLinksInside) {
  Clear();
  if (!platform::DirectoryExists(ARootDir)) return false;
  TWalk walk{ARootDir, AFollowLinksInside, {}, {}, {}};
  if (AFollowLinksInside) walk.CanonicalRoot = platform::CanonicalPath(ARootDir);
  for (const std::string& mask : AMasks) {
    if (mask.empty()) continue;
    Walk(walk, "", "", SplitAt(NormalizePath(mask), '/'), 0);
  }
  if (Count() == 0) return false;
  Sort();
  return true;
}

// Folders matching parts[index] are walked with the next part; then the files
// matching parts[index] are added. Names holding "\" cannot be written as a
// key and are passed over.
void TFilesList::Walk(TWalk& walk, const std::string& relKey, const std::string& relPath,
                      const std::vector<std::string>& parts, size_t index) {
  const std::string folder = relPath.empty() ? walk.Root : JoinPath(walk.Root, relPath);
  const std::string& part = parts[index];
  const std::vector<platform::TDirName>& entries = walk.Listing(folder);
  auto matches = [&](const platform::TDirName& entry) {
    return entry.Name.find('\\') == std::string::npos && platform::MatchesMask(entry.Name, part);
  };
  const auto keyOf = [&](const platform::TDirName& entry) {
    return relKey.empty() ? entry.Name : relKey + "\\" + entry.Name;
  };
  if (index + 1 < parts.size())
    for (const auto& entry : entries)
      if (matches(entry) && walk.Kind(keyOf(entry), folder, entry) == platform::TEntryKind::Folder)
        Walk(walk, keyOf(entry), JoinPath(relPath, entry.Name), parts, index + 1);
  for (const auto& entry : entries) {
    if (!matches(entry) || (relPath.empty() && IsInstallationOwnFile(entry.Name)) ||
        IsStagingName(entry.Name))
      continue;
    // A link not followed is one entry of its folder, listed as itself
    // (its own size and time), whatever it leads to.
    const platform::TEntryKind kind = walk.Kind(keyOf(entry), folder, entry);
    if (kind != platform::TEntryKind::File && kind != platform::TEntryKind::Link) continue;
    const platform::TFileStatus& status =
        walk.Status(JoinPath(folder, entry.Name),
                    entry.Kind == platform::TEntryKind::Link && kind == platform::TEntryKind::File);
    if (!status.IsRegular && !status.IsLink) continue;  // vanished, or no file
    AddData(keyOf(entry),
            std::make_unique<TFileInfo>(folder, platform::TDirEntry{entry.Name, status}));
  }
}

bool TFilesList::BuildFileList(const std::vector<std::string>& AMasks, const std::string& ARootDir,
                               std::unique_ptr<TFilesList>& AList) {
  AList.reset();
  auto list = std::make_unique<TFilesList>();
  if (!list->BuildFileList(AMasks, ARootDir)) return false;
  AList = std::move(list);
  return true;
}

void TFilesList::Sort() {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i)
    keys.emplace_back(platform::FoldCase(FItems[i].first), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  decltype(FItems) sorted;
  sorted.reserve(FItems.size());
  for (const auto& k : keys) sorted.push_back(std::move(FItems[k.second]));
  FItems = std::move(sorted);
}

int TFilesList::IndexOf(const std::string& AKey) const {
  const std::string key = platform::FoldCase(AKey);
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = platform::FoldCase(FItems[mid].first).compare(key);
    if (c == 0) {
      int first = mid;  // the first of equal keys
      while (first > 0 && platform::FoldCase(FItems[first - 1].first) == key) --first;
      return first;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// --- Checksums and paths ---

uint32_t BufferCRC32(uint32_t crc, const void* data, size_t size) {
  // The gzip (reflected) CRC-32: started from 0 it equals zlib's crc32.
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

uint32_t FileCRC32(const std::string& AFileName) {
  platform::TFileReader reader(AFileName);
  thread_local std::unique_ptr<char[]> buffer(new char[kCRCBlock]);
  uint32_t crc = 0;
  for (size_t n; (n = reader.Read(buffer.get(), kCRCBlock)) > 0;)
    crc = BufferCRC32(crc, buffer.get(), n);
  return crc;
}

uint32_t StreamCRC32(std::istream* AStream) {
  if (!AStream) return 0;
  AStream->clear();
  const std::streampos position = AStream->tellg();
  AStream->seekg(0, std::ios::beg);
  std::vector<char> buffer(kCRCBlock);
  uint32_t crc = 0;
  while (AStream->read(buffer.data(), buffer.size()) || AStream->gcount() > 0)
    crc = BufferCRC32(crc, buffer.data(), static_cast<size_t>(AStream->gcount()));
  AStream->clear();
  AStream->seekg(position);
  return crc;
}

std::string NormalizePath(const std::string& APath) {
  if (APath.empty()) return APath;
  std::string text = APath;
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string out(1, text[0]);
  for (size_t i = 1; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') ++i;
  }
  while (out.size() >= 2 && out.back() == '/') out.pop_back();
  return out;
}

void ForceDeleteFile(const std::string& AFileName) {
  try {
    platform::MakeOwnerWritable(AFileName);
  } catch (const platform::EOSError& e) {
    // Another user's file (of an installation a group shares): its mode is
    // not ours to change, and removing it needs the folder's permission only.
    if (e.ErrorCode != EPERM) throw;
  }
  platform::DeleteFile(AFileName);  // the outcome is not checked, as callers expect
}

bool IsStagingName(const std::string& AName) {
  const size_t length = sizeof kNewSuffix - 1;
  if (AName.size() < length) return false;
  const std::string tail = AName.substr(AName.size() - length);
  return platform::SameText(tail, kNewSuffix) || platform::SameText(tail, kDelSuffix) ||
         platform::SameText(tail, kPartSuffix) || platform::SameText(tail, kCutSuffix);
}

std::string WireToRelative(const std::string& AWireName) {
  std::string name = AWireName;
  std::replace(name.begin(), name.end(), '\\', '/');
  for (const std::string& part : SplitAt(name, '/'))
    if (part.empty() || part == "." || part == "..")
      throw platform::Exception("Unsafe file name: " + AWireName);
  return name;
}

std::string ResolveInstallPath(const std::string& ARoot, const std::string& AWireName) {
  return TInstallPathResolver(ARoot).Resolve(AWireName);
}

// The name of the folder's entry that part names: the entry spelt exactly
// so, else one spelt so without regard to case, else part itself, which is
// then remembered as the folder's (the run is about to create it). The
// folder is listed on its first use only.
std::string TInstallPathResolver::MatchIn(TFolder& folder, const std::string& part,
                                          bool AMatchName) {
  if (!folder.Listed && folder.Exists) {
    const platform::TFileStatus status = platform::GetLinkStatus(JoinPath(folder.Path, part));
    if (status.Exists) {
      // There as spelt: no listing needed yet (a single name, the common case).
      folder.Names.emplace(platform::FoldCase(part), part);
      folder.Spelt.insert(part);
      if (status.IsLink) folder.Links.insert(part);
      return JoinPath(folder.Path, part);
    }
  }
  if (!folder.Listed) {
    folder.Listed = true;
    try {
      if (folder.Exists)
        for (platform::TDirName& entry : platform::ListEntries(folder.Path)) {
          if (entry.Kind == platform::TEntryKind::Link) folder.Links.insert(entry.Name);
          folder.Names.emplace(platform::FoldCase(entry.Name), entry.Name);
          folder.Spelt.insert(std::move(entry.Name));
        }
    } catch (const platform::EOSError&) {
      // An unreadable folder: names are kept as given; the file operation will report.
    }
  }
  if (folder.Spelt.count(part)) return JoinPath(folder.Path, part);
  const std::string& known = folder.Names.emplace(platform::FoldCase(part), part).first->second;
  if (known == part || !AMatchName) {
    folder.Spelt.insert(part);
    return JoinPath(folder.Path, part);
  }
  return JoinPath(folder.Path, known);
}

TInstallPathResolver::TFolder& TInstallPathResolver::Folder(const std::vector<std::string>& parts,
                                                            size_t count) {
  std::string key;
  for (size_t i = 0; i < count; ++i) key += platform::FoldCase(parts[i]) + "/";
  auto found = FFolders.find(key);
  if (found != FFolders.end()) return found->second;
  TFolder folder;
  if (count == 0) {
    folder.Path = FRoot;
    folder.Exists = platform::DirectoryExists(FRoot);  // the root may be reached through links
    return FFolders.emplace(key, std::move(folder)).first->second;
  }
  TFolder& parent = Folder(parts, count - 1);
  folder.Path = MatchIn(parent, parts[count - 1]);
  const std::string name = folder.Path.substr(folder.Path.rfind('/') + 1);
  folder.Rel = parent.Rel.empty() ? name : parent.Rel + "/" + name;
  // A link in the place of a folder is no folder of the installation, also
  // when this run has moved it aside meanwhile: nothing below it is reached.
  folder.LinkAt = parent.LinkAt;
  if (folder.LinkAt.empty() && parent.Links.count(name)) folder.LinkAt = folder.Rel;
  if (folder.LinkAt.empty()) {
    const platform::TFileStatus status = platform::GetLinkStatus(folder.Path);
    if (status.IsLink) folder.LinkAt = folder.Rel;
    folder.Exists = status.IsDirectory;
  }
  return FFolders.emplace(key, std::move(folder)).first->second;
}

// The error for a name below a link of the installation (logged).
[[noreturn]] static void RaiseThroughLink(const std::string& AWireName, const std::string& ALink) {
  std::string link = ALink;
  std::replace(link.begin(), link.end(), '/', '\\');
  RaiseLoggedError("Не удалось обновить файл: " + AWireName + " (папка " + link +
                   " в установке - символическая ссылка)");
}

std::string TInstallPathResolver::Resolve(const std::string& AWireName, bool AMatchName) {
  const std::vector<std::string> parts = SplitAt(WireToRelative(AWireName), '/');
  TFolder& folder = Folder(parts, parts.size() - 1);
  if (!folder.LinkAt.empty()) RaiseThroughLink(AWireName, folder.LinkAt);
  return MatchIn(folder, parts.back(), AMatchName);
}

void TInstallPathResolver::EnsureFolderOf(const std::string& AWireName) {
  const std::vector<std::string> parts = SplitAt(WireToRelative(AWireName), '/');
  TFolder& folder = Folder(parts, parts.size() - 1);
  if (!folder.LinkAt.empty()) RaiseThroughLink(AWireName, folder.LinkAt);
  if (folder.Exists) return;
  // A folder of the installation: what the umask leaves of 0755, never open
  // to others' writing, whatever the umask; the group's where the folder it
  // is made in is, so that every member may update what another added.
  platform::CreateFoldersBeneath(FRoot, folder.Rel, 0755);
  folder.Exists = true;
}

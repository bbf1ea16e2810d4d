#include "outside/appserver/AppServerFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "outside/appserver/AppServerNames.h"

namespace {

// One entry of a folder: its name and whether it is a folder or a file.
struct TEntry {
  std::string Name;
  bool Folder = false;
  int64_t Size = 0;
};

// The folders and regular files of a folder (links followed), each folder
// read once per listing of the reference.
class TFolderReader {
 public:
  const std::vector<TEntry>& Entries(const std::string& AFolder) {
    const auto known = FEntries.find(AFolder);
    if (known != FEntries.end()) return known->second;
    std::vector<TEntry>& entries = FEntries[AFolder];
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(AFolder.c_str()), closedir);
    if (!dir) return entries;
    while (const dirent* item = readdir(dir.get())) {
      const std::string name = item->d_name;
      struct stat info {};
      if (name == "." || name == ".." || stat((AFolder + "/" + name).c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))
        entries.push_back({name, S_ISDIR(info.st_mode), static_cast<int64_t>(info.st_size)});
    }
    return entries;
  }

 private:
  std::map<std::string, std::vector<TEntry>> FEntries;
};

bool IsStagedName(const std::string& AName) {
  if (AName.size() < 5) return false;
  const std::string tail = FoldName(AName.substr(AName.size() - 5));
  return tail == ".~new" || tail == ".~del";
}

// The parts of a mask: "/" and "\" separate them, doubled separators count
// once, trailing ones none.
std::vector<std::string> MaskParts(const std::string& AMask) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < AMask.size(); ++i) {
    const bool separator = AMask[i] == '\\' || AMask[i] == '/';
    if (!separator)
      parts.back() += AMask[i];
    else if (i + 1 < AMask.size() && AMask[i + 1] != '\\' && AMask[i + 1] != '/')
      parts.emplace_back();
  }
  return parts;
}

struct TListing {
  TFolderReader Reader;
  std::vector<TReferenceFile> Files;
  std::set<std::string> Keys;  // folded, to list a file once
};

// Walks the folder AKey names ("" the top, "\" between parts) with the
// mask's part AIndex.
void Walk(TListing& AListing, const std::string& AKey, const std::string& AFolder,
          const std::vector<std::string>& AParts, size_t AIndex) {
  const std::string& part = AParts[AIndex];
  for (const TEntry& entry : AListing.Reader.Entries(AFolder)) {
    if (entry.Name.find('\\') != std::string::npos || !MatchesMask(entry.Name, part)) continue;
    std::string key = AKey.empty() ? entry.Name : AKey + "\\" + entry.Name;
    std::string path = AFolder + "/" + entry.Name;
    if (entry.Folder) {
      if (AIndex + 1 < AParts.size()) Walk(AListing, key, path, AParts, AIndex + 1);
    } else if (!IsStagedName(entry.Name) && AListing.Keys.insert(FoldName(key)).second) {
      AListing.Files.push_back({std::move(key), std::move(path), entry.Size});
    }
  }
}

}  // namespace

std::vector<TReferenceFile> ReferenceFiles(const std::vector<std::string>& AMasks,
                                           const std::string& AFolder) {
  TListing listing;
  for (const std::string& mask : AMasks)
    if (!mask.empty()) Walk(listing, "", AFolder, MaskParts(mask), 0);
  std::vector<std::pair<std::string, size_t>> order;
  for (size_t i = 0; i < listing.Files.size(); ++i)
    order.emplace_back(FoldName(listing.Files[i].Key), i);
  std::sort(order.begin(), order.end());
  std::vector<TReferenceFile> sorted;
  for (const auto& [folded, index] : order) sorted.push_back(std::move(listing.Files[index]));
  return sorted;
}

uint32_t FileCrc32(const std::string& APath) {
  const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot read \"" + APath + "\"");
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  uLong crc = crc32(0, Z_NULL, 0);
  ssize_t n = 0;
  while ((n = read(fd, buffer.get(), 1 << 20)) > 0)
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(n));
  close(fd);
  if (n < 0) throw std::runtime_error("Cannot read \"" + APath + "\"");
  return static_cast<uint32_t>(crc);
}

std::string ServedFilePath(const std::string& AFolder, const std::string& ARelative) {
  if (AFolder.empty()) return {};
  std::string path = AFolder;
  size_t start = 0;
  while (start <= ARelative.size()) {
    size_t end = ARelative.find_first_of("\\/", start);
    if (end == std::string::npos) end = ARelative.size();
    const std::string part = ARelative.substr(start, end - start);
    start = end + 1;
    if (part == "..") return {};
    if (part.empty() || part == ".") continue;
    struct stat info {};
    std::string name = part;
    if (stat((path + "/" + part).c_str(), &info) != 0) {
      TFolderReader reader;
      for (const TEntry& entry : reader.Entries(path))
        if (SameName(entry.Name, part)) {
          name = entry.Name;
          break;
        }
    }
    path += "/" + name;
  }
  return path;
}

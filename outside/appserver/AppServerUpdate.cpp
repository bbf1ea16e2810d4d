#include "outside/appserver/AppServerUpdate.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "common/Base64.h"
#include "common/NXMLUtils.h"
#include "common/XMLUtils.h"
#include "contract/AppServerContract.h"
#include "platform/TextFold.h"
#include "update/ClientUpdateUtils.h"
#include "update/Updater_Params.h"

namespace AC = AppServerContract;

namespace {

// The bridge library and the name the client stores a new one under (folded).
constexpr char kBridge[] = "orblink.dll";
constexpr char kStagedBridge[] = "_orblink.dll";

// Largest part one get_file request may ask for.
constexpr int64_t kMaxPartBytes = int64_t{16} << 20;
// The base64 a huge_part reply carries whatever the request asked for.
constexpr size_t kHugePartBytes = size_t{200} << 20;
// How late each part of a file under the fault slow_part is answered.
constexpr std::chrono::milliseconds kSlowPartDelay{250};

// A file's last-write time as local "YYYY-MM-DDTHH:MM:SS.ZZZ".
std::string FileTimeText(const struct stat& AStat) {
  struct tm local {};
  localtime_r(&AStat.st_mtim.tv_sec, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(AStat.st_mtim.tv_nsec / 1000000 % 1000));
  return text;
}

// The unique PATH masks of the named resources of the resource list (names
// and masks without regard to case); every resource when no name is given.
std::vector<std::string> ResourceMasks(const std::string& AResourceList,
                                       const std::vector<std::string>& ANames) {
  std::vector<std::string> masks;
  const TXMLNode root = LoadXMLRoot(AResourceList);
  TXMLNode container;
  if (!FindChildNode(root, "RESOURCE", container)) return masks;
  for (const TXMLNode& resource : ChildElements(container)) {
    std::string name;
    GetAttrStr(resource, "NAME", name);
    if (!ANames.empty() && std::none_of(ANames.begin(), ANames.end(), [&](const std::string& n) {
          return platform::SameText(n, name);
        }))
      continue;
    TXMLNode items;
    if (!FindChildNode(resource, "ITEM", items)) continue;
    for (const TXMLNode& item : ChildElements(items)) {
      std::string mask;
      if (!GetAttrNotEmpty(item, "PATH", mask)) continue;
      if (std::none_of(masks.begin(), masks.end(),
                       [&](const std::string& m) { return platform::SameText(m, mask); }))
        masks.push_back(mask);
    }
  }
  return masks;
}

// How deep the fault deep_compare nests a reply's content (about 2 MB of
// markup), and how deep deep_part does: less, so that the part's reply stays
// within what a client takes for one part (1 MB, with a full part of
// base64 beside it) and reaches its walk.
constexpr int kHostileDepth = 300000;
constexpr int kHostilePartDepth = 100000;

// The opening (or closing) tags of ADepth nested elements.
std::string HostileNesting(bool AOpening, int ADepth = kHostileDepth) {
  std::string text;
  text.reserve(4 * ADepth);
  for (int i = 0; i < ADepth; ++i) text += AOpening ? "<N>" : "</N>";
  return text;
}

// AInner inside kHostileDepth nested elements.
std::string DeeplyNested(const std::string& AInner) {
  return HostileNesting(true) + AInner + HostileNesting(false);
}

// One client file of the comparison request.
struct TClientFile {
  std::string Name;
  int64_t Size = 0;
  uint32_t Crc = 0;
};

// A copy entry of the comparison's reply.
std::string CopyEntry(const std::string& AName, uint32_t ACrc, bool AWithCrc = true) {
  return std::string("<") + AC::kFileElement + " action=\"copy\" NAME=\"" + XMLAttrText(AName) +
         (AWithCrc ? "\" CRC=\"" + std::to_string(ACrc) : std::string()) + "\"/>";
}

std::string UpperAscii(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

}  // namespace

std::string ServedFilePath(const std::string& AFolder, const std::string& ARelative) {
  if (AFolder.empty()) return {};
  std::string relative;
  size_t start = 0;
  while (start <= ARelative.size()) {
    size_t end = ARelative.find_first_of("\\/", start);
    if (end == std::string::npos) end = ARelative.size();
    const std::string part = ARelative.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") relative += (relative.empty() ? "" : "/") + part;
    start = end + 1;
  }
  if (relative.empty()) return AFolder;
  try {
    // Names match without regard to case, as on the workstations.
    return ResolveInstallPath(AFolder, relative);
  } catch (const std::exception&) {
    return {};
  }
}

std::string ReplyMessages(const TAppConfig& AConfig, const std::string& AAction) {
  if (!AConfig.MessagesFor(AAction)) return {};
  const auto list = [](const char* AName, const char* AItem,
                       const std::vector<std::string>& AItems) {
    if (AItems.empty()) return std::string();
    std::string text = std::string("<") + AName + ">";
    for (const std::string& item : AItems)
      text += std::string("<") + AItem + ">" + XmlCData(item) + "</" + AItem + ">";
    return text + "</" + AName + ">";
  };
  return list(AC::kWarningsElement, "WARNING", AConfig.Warnings) +
         list(AC::kHintsElement, "HINT", AConfig.Hints);
}

TAppReply TAppUpdate::Handle(const pugi::xml_node& ARoot, const TAppConfig& AConfig, bool& AZip) {
  const std::string action = Attr(ARoot, AC::kActionAttr);
  TAppReply reply;
  reply.LogItems.emplace_back("action", action);
  try {
    if (action == AC::kGetResourceDescriptionAction) {
      reply.Text = ResourceDescription(AConfig);
    } else if (action == AC::kCompareFilesAction) {
      bool bomb = false;
      reply.Text = CompareFiles(ARoot, AConfig, bomb);
      if (bomb) {
        // A gigabyte of zeros, about a megabyte on the wire, that claims to be small.
        reply.Text = PackedZeros(uint64_t{1} << 30, true);
        AZip = false;
      }
    } else if (action == AC::kGetFileAction) {
      AZip = AZip && AConfig.PackFileParts;
      TAppReply part = FilePart(ARoot, AConfig);
      part.LogItems.insert(part.LogItems.begin(), reply.LogItems.begin(), reply.LogItems.end());
      return part;
    } else {
      reply.Text = ServerErrorReply("Unknown action \"" + action + "\" of CLIENTUPDATE");
    }
  } catch (const std::exception& e) {
    reply.Text = ServerErrorReply(std::string("Update request failed: ") + e.what());
  }
  return reply;
}

std::string TAppUpdate::ResourceDescription(const TAppConfig& AConfig) {
  std::string text = std::string("<") + AC::kClientUpdateRoot;
  for (const auto& [name, value] : AConfig.ResourceAttrs)
    text += " " + name + "=\"" + XMLAttrText(value) + "\"";
  return text + ">" + ReplyMessages(AConfig, AC::kGetResourceDescriptionAction) + "</" +
         AC::kClientUpdateRoot + ">";
}

uint32_t TAppUpdate::FileCRC(const std::string& APath) {
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0) return 0;
  const int64_t mtime = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const auto found = FCrcCache.find(APath);
    if (found != FCrcCache.end() && found->second.Size == info.st_size &&
        found->second.MTimeNs == mtime)
      return found->second.Crc;
  }
  const uint32_t crc = FileCRC32(APath);
  std::lock_guard<std::mutex> lock(FLock);
  FCrcCache[APath] = TCrcEntry{info.st_size, mtime, crc};
  return crc;
}

std::string TAppUpdate::CompareFiles(const pugi::xml_node& ARoot, const TAppConfig& AConfig,
                                     bool& ABomb) {
  std::map<std::string, TClientFile> client;  // by folded name
  for (const pugi::xml_node& entry : ARoot.child(AC::kFileElement).children(AC::kFileElement)) {
    TClientFile file{Attr(entry, "NAME"), entry.attribute("SIZE").as_llong(-1),
                     static_cast<uint32_t>(entry.attribute("CRC").as_ullong(0))};
    client[FoldedWireName(file.Name)] = file;
  }
  std::vector<std::string> names;
  for (const pugi::xml_node& entry : ARoot.child("RESOURCE").children("RESOURCE"))
    names.push_back(Attr(entry, "NAME"));
  const std::string list =
      AConfig.ResourceList.empty() ? DefaultResourceList() : AConfig.ResourceList;
  TFilesList reference;
  if (!AConfig.ReferenceDir.empty())
    reference.BuildFileList(ResourceMasks(list, names), AConfig.ReferenceDir);
  std::string text = std::string("<") + AC::kClientUpdateRoot + " " + AC::kActionAttr + "=\"" +
                     AC::kCompareFilesAction + "\">" +
                     ReplyMessages(AConfig, AC::kCompareFilesAction);
  // The bridge library arrives under a staging name of its own, which the
  // client's next start puts in place: while it is there, it stands for the
  // bridge and is not deleted.
  const auto staged = client.find(kStagedBridge);
  const TClientFile stagedBridge = staged != client.end() ? staged->second : TClientFile{};
  if (staged != client.end()) client.erase(staged);
  std::set<std::string> listed;  // a file that several masks match is listed once
  std::string entries;
  bool deep = false;
  for (int i = 0; i < reference.Count(); ++i) {
    std::string wireName = "\\" + reference.Strings(i);
    const std::string folded = FoldedWireName(wireName);
    if (!listed.insert(folded).second) continue;
    TFileInfo& info = *reference.GetData(i);
    uint32_t crc = FileCRC(info.FullPath());
    const auto known = client.find(folded);
    bool same =
        known != client.end() && known->second.Size == info.Size() && known->second.Crc == crc;
    if (folded == kBridge)
      same = same || (stagedBridge.Size == info.Size() && stagedBridge.Crc == crc);
    if (known != client.end()) client.erase(known);
    if (same) continue;
    if (AConfig.HasFault("wrong_crc", wireName)) crc += 1;
    deep = deep || AConfig.HasFault("deep_compare", wireName);
    ABomb = ABomb || AConfig.HasFault("bomb_compare", wireName);
    const bool twin = AConfig.HasFault("case_twin", wireName);
    const auto renamed = AConfig.Renames.find(folded);
    if (renamed != AConfig.Renames.end()) wireName = renamed->second;
    const bool withCrc = !AConfig.HasFault("no_crc", wireName);
    entries += CopyEntry(wireName, crc, withCrc);
    if (twin) entries += CopyEntry(UpperAscii(wireName), crc, withCrc);
  }
  for (const auto& [folded, file] : client) {
    const auto renamed = AConfig.Renames.find(folded);
    const std::string& name = renamed != AConfig.Renames.end() ? renamed->second : file.Name;
    entries += std::string("<") + AC::kFileElement + " action=\"delete\" NAME=\"" +
               XMLAttrText(name) + "\"/>";
  }
  return text + (deep ? DeeplyNested(entries) : entries) + "</" + AC::kClientUpdateRoot + ">";
}

// One part of a reference file: at most max_size bytes from offset, in base64.
TAppReply TAppUpdate::FilePart(const pugi::xml_node& ARoot, const TAppConfig& AConfig) {
  TAppReply reply;
  const std::string name = Attr(ARoot, AC::kFileNameAttr);
  const std::string path = ServedFilePath(AConfig.ReferenceDir, name);
  reply.LogItems.emplace_back("file_name", name);
  reply.LogItems.emplace_back("offset", Attr(ARoot, AC::kOffsetAttr));
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    reply.Text = ServerErrorReply("No file \"" + name + "\"");
    return reply;
  }
  const int64_t size = info.st_size;
  const int64_t offset = std::clamp<int64_t>(ARoot.attribute(AC::kOffsetAttr).as_llong(0), 0, size);
  int64_t asked =
      std::clamp<int64_t>(ARoot.attribute(AC::kMaxSizeAttr).as_llong(0), 0, kMaxPartBytes);
  // One byte more than the client asked for.
  if (AConfig.HasFault("oversized_part", name)) ++asked;
  int64_t part = std::min(size - offset, asked);
  bool finished = offset + part == size;
  if (AConfig.HasFault("drop_connection", name) && (offset > 0 || finished)) {
    reply.Drop = true;
    return reply;
  }
  if (AConfig.HasFault("refuse_part", name) && (offset > 0 || finished)) {
    reply.Text = ServerErrorReply("Доступ к файлу \"" + name + "\" запрещён");
    return reply;
  }
  // A file that ends with a part of its own without data.
  if (AConfig.HasFault("empty_last_part", name) && part > 0 && finished) finished = false;
  if (AConfig.HasFault("empty_part", name)) {
    part = 0;
    finished = false;
  }
  std::string bytes(static_cast<size_t>(part), '\0');
  std::ifstream file(path, std::ios::binary);
  file.seekg(offset);
  if (!file.read(bytes.data(), part)) {
    reply.Text = ServerErrorReply("Cannot read \"" + name + "\"");
    return reply;
  }
  if (AConfig.HasFault("corrupt_part", name) && part > 0) bytes[bytes.size() / 2] ^= 0x5A;
  // A slow line: the request's worker waits, the other connections go on.
  if (AConfig.HasFault("slow_part", name)) std::this_thread::sleep_for(kSlowPartDelay);
  const int64_t announced = AConfig.HasFault("short_part_size", name) ? part - 1 : part;
  std::string& text = reply.Text;
  text = std::string("<") + AC::kClientUpdateRoot + " " + AC::kPartSizeAttr + "=\"" +
         std::to_string(announced) + "\" " + AC::kFinishedAttr + "=\"" + (finished ? "1" : "0") +
         "\" " + AC::kFileTimeAttr + "=\"" + FileTimeText(info) + "\">";
  if (AConfig.HasFault("no_file_element", name))
    return text += std::string("</") + AC::kClientUpdateRoot + ">", reply;
  const bool deep = AConfig.HasFault("deep_part", name);
  if (deep) text += HostileNesting(true, kHostilePartDepth);
  text += std::string("<") + AC::kFileElement + ">";
  if (AConfig.HasFault("huge_part", name)) {
    reply.Pace = TAppPace::Flood;
    reply.FloodBytes = kHugePartBytes;
    reply.FloodTail = std::string("</") + AC::kFileElement + "></" + AC::kClientUpdateRoot + ">";
    return reply;
  }
  if (AConfig.HasFault("trickle_part", name)) reply.Pace = TAppPace::Trickle;
  if (AConfig.HasFault("stall_part", name)) reply.Pace = TAppPace::Stall;
  text.reserve(text.size() + bytes.size() / 3 * 4 + 64);
  AppendBase64(bytes.data(), bytes.size(), text);
  text += std::string("</") + AC::kFileElement + ">";
  if (deep) text += HostileNesting(false, kHostilePartDepth);
  text += std::string("</") + AC::kClientUpdateRoot + ">";
  return reply;
}

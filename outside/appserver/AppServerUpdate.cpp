#include "outside/appserver/AppServerUpdate.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "outside/appserver/AppServerFiles.h"
#include "outside/appserver/AppServerNames.h"

namespace {

// The bridge library and the name the client stores a new one under (folded).
constexpr char kBridge[] = "orblink.dll";
constexpr char kStagedBridge[] = "_orblink.dll";

// The resource list compare_files works with when the settings give none:
// the connection settings, the updater and the client.
constexpr char kDefaultResourceList[] =
    "<RESOURCELIST CAPTION=\"Список ресурсов\"><RESOURCE>"
    "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">"
    "<ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">"
    "<ITEM><ITEM PATH=\"UPDATER.EXE\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">"
    "<ITEM><ITEM PATH=\"DESKHOST.EXE\"/><ITEM PATH=\"*.OCX\"/><ITEM PATH=\"KILLCACHE.BAT\"/>"
    "<ITEM PATH=\"*.BPL\"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>";

// Largest part one get_file request may ask for.
constexpr int64_t kMaxPartBytes = int64_t{16} << 20;
// The base64 a huge_part reply carries whatever the request asked for.
constexpr size_t kHugePartBytes = size_t{200} << 20;
// How late each part of a file under the fault slow_part is answered.
constexpr std::chrono::milliseconds kSlowPartDelay{250};
// The sizes the fault uneven_parts gives a file's parts in turn (the part
// at offset o takes the size of index o mod the count), all below what a
// client asks for.
constexpr int64_t kUnevenPartSizes[] = {65536, 99999, 40000, 77777, 1};
// How late the fault late_parts answers the part at offset o: the later
// parts of a file sooner, so that replies cross (up to 60 ms).
constexpr int64_t kLatePartStepMs = 20;

// A file's last-write time as local "YYYY-MM-DDTHH:MM:SS.ZZZ".
std::string FileTimeText(const struct stat& AStat) {
  struct tm local {};
  localtime_r(&AStat.st_mtim.tv_sec, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0. Nanoseconds are cut, not rounded: 7999999 gives
  // ".007".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(AStat.st_mtim.tv_nsec / 1000000 % 1000));
  return text;
}

// The first child element named so, the name's Latin letters in any case.
pugi::xml_node ChildAnyCase(const pugi::xml_node& ANode, const char* AName) {
  for (const pugi::xml_node& child : ANode.children())
    if (child.type() == pugi::node_element && SameName(child.name(), AName)) return child;
  return {};
}

// The PATH masks of the named resources of the resource list (every
// resource when no name is given), each once (names and masks without
// regard to case): <RESOURCELIST><RESOURCE><RESOURCE NAME=".."><ITEM><ITEM
// PATH=".."/>... Fails with std::runtime_error when the list is not XML.
std::vector<std::string> ResourceMasks(const std::string& AResourceList,
                                       const std::vector<std::string>& ANames) {
  pugi::xml_document doc;
  if (!doc.load_buffer(AResourceList.data(), AResourceList.size()) || !doc.document_element())
    throw std::runtime_error("the resource list is not an XML document");
  std::vector<std::string> masks;
  const pugi::xml_node resources = ChildAnyCase(doc.document_element(), "RESOURCE");
  for (const pugi::xml_node& resource : resources.children()) {
    if (resource.type() != pugi::node_element) continue;
    const std::string name = Attr(resource, "NAME");
    if (!ANames.empty() && std::none_of(ANames.begin(), ANames.end(),
                                        [&](const std::string& n) { return SameName(n, name); }))
      continue;
    for (const pugi::xml_node& item : ChildAnyCase(resource, "ITEM").children()) {
      const std::string mask = Attr(item, "PATH");
      if (item.type() != pugi::node_element || mask.empty()) continue;
      if (std::none_of(masks.begin(), masks.end(),
                       [&](const std::string& m) { return SameName(m, mask); }))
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
// A level takes 7 bytes, 3 to open and 4 to close, so this depth adds about 700 KB and the larger
// one about 2.1 MB.
constexpr int kHostilePartDepth = 100000;

// The opening (or closing) tags of ADepth nested elements.
std::string HostileNesting(bool AOpening, int ADepth = kHostileDepth) {
  std::string text;
  // Room for the longer, closing form; the opening one needs 3 bytes a level.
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
  // As the client spelled it, since a delete entry sends it back unless the settings rename the
  // file.
  std::string Name;
  int64_t Size = 0;
  uint32_t Crc = 0;
};

// A copy entry of the comparison's reply.
std::string CopyEntry(const std::string& AName, uint32_t ACrc, bool AWithCrc = true) {
  return "<FILE action=\"copy\" NAME=\"" + XmlAttr(AName) +
         (AWithCrc ? "\" CRC=\"" + std::to_string(ACrc) : std::string()) + "\"/>";
}

// Changes a to z only and leaves other bytes alone, so UTF-8 text stays valid. The case_twin fault
// uses it to list a file again under a name that differs only in case.
std::string UpperAscii(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

}  // namespace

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
  return list("WARNINGS", "WARNING", AConfig.Warnings) + list("HINTS", "HINT", AConfig.Hints);
}

TAppReply TAppUpdate::Handle(const pugi::xml_node& ARoot, const TAppConfig& AConfig, bool& AZip) {
  const std::string action = Attr(ARoot, "action");
  TAppReply reply;
  reply.LogItems.emplace_back("action", action);
  try {
    if (action == "get_resource_description") {
      reply.Text = ResourceDescription(AConfig);
    } else if (action == "compare_files") {
      bool bomb = false;
      reply.Text = CompareFiles(ARoot, AConfig, bomb);
      if (bomb) {
        // A gigabyte of zeros, about a megabyte on the wire, that claims to be small.
        reply.Text = PackedZeros(uint64_t{1} << 30, true);
        AZip = false;
      }
    } else if (action == "get_file") {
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
  std::string text = "<CLIENTUPDATE";
  for (const auto& [name, value] : AConfig.ResourceAttrs)
    text += " " + name + "=\"" + XmlAttr(value) + "\"";
  return text + ">" + ReplyMessages(AConfig, "get_resource_description") + "</CLIENTUPDATE>";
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
  const uint32_t crc = FileCrc32(APath);
  std::lock_guard<std::mutex> lock(FLock);
  FCrcCache[APath] = TCrcEntry{info.st_size, mtime, crc};
  return crc;
}

namespace {

// The client's files of a compare_files request, by folded name:
// <CLIENTUPDATE action="compare_files"><FILE><FILE NAME= SIZE= TIME= CRC=/>...
// </FILE><RESOURCE><RESOURCE NAME=/>...</RESOURCE></CLIENTUPDATE>.
std::map<std::string, TClientFile> ClientFiles(const pugi::xml_node& ARoot) {
  std::map<std::string, TClientFile> client;
  for (const pugi::xml_node& entry : ARoot.child("FILE").children("FILE")) {
    TClientFile file{Attr(entry, "NAME"), entry.attribute("SIZE").as_llong(-1),
                     static_cast<uint32_t>(entry.attribute("CRC").as_ullong(0))};
    client[FoldedWireName(file.Name)] = file;
  }
  return client;
}

}  // namespace

std::string TAppUpdate::CompareFiles(const pugi::xml_node& ARoot, const TAppConfig& AConfig,
                                     bool& ABomb) {
  std::map<std::string, TClientFile> client = ClientFiles(ARoot);
  std::vector<std::string> names;
  for (const pugi::xml_node& entry : ARoot.child("RESOURCE").children("RESOURCE"))
    names.push_back(Attr(entry, "NAME"));
  const std::string list =
      AConfig.ResourceList.empty() ? kDefaultResourceList : AConfig.ResourceList;
  std::vector<TReferenceFile> reference;
  if (!AConfig.ReferenceDir.empty())
    reference = ReferenceFiles(ResourceMasks(list, names), AConfig.ReferenceDir);
  // The bridge library arrives under a staging name of its own, which the
  // client's next start puts in place: while it is there, it stands for the
  // bridge and is not deleted.
  const auto staged = client.find(kStagedBridge);
  const TClientFile stagedBridge = staged != client.end() ? staged->second : TClientFile{};
  if (staged != client.end()) client.erase(staged);
  std::string entries;
  bool deep = false;
  for (const TReferenceFile& file : reference) {
    std::string wireName = "\\" + file.Key;
    const std::string folded = FoldedWireName(wireName);
    uint32_t crc = FileCRC(file.Path);
    const auto known = client.find(folded);
    bool same =
        known != client.end() && known->second.Size == file.Size && known->second.Crc == crc;
    if (folded == kBridge)
      same = same || (stagedBridge.Size == file.Size && stagedBridge.Crc == crc);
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
    entries += "<FILE action=\"delete\" NAME=\"" + XmlAttr(name) + "\"/>";
  }
  return "<CLIENTUPDATE action=\"compare_files\">" + ReplyMessages(AConfig, "compare_files") +
         (deep ? DeeplyNested(entries) : entries) + "</CLIENTUPDATE>";
}

namespace {

// A part's reply: <CLIENTUPDATE part_size=".." finished="1|0" time="..">
// <FILE>(base64)</FILE></CLIENTUPDATE>, with the faults the settings give
// the file built in.
void WritePart(const std::string& AName, const std::string& ABytes, int64_t APartSize,
               bool AFinished, const struct stat& AInfo, const TAppConfig& AConfig,
               TAppReply& AReply) {
  std::string& text = AReply.Text;
  text = "<CLIENTUPDATE part_size=\"" + std::to_string(APartSize) + "\" finished=\"" +
         (AFinished ? "1" : "0") + "\" time=\"" + FileTimeText(AInfo) + "\">";
  if (AConfig.HasFault("no_file_element", AName)) {
    text += "</CLIENTUPDATE>";
    return;
  }
  const bool deep = AConfig.HasFault("deep_part", AName);
  if (deep) text += HostileNesting(true, kHostilePartDepth);
  text += "<FILE>";
  if (AConfig.HasFault("huge_part", AName)) {
    AReply.Pace = TAppPace::Flood;
    AReply.FloodBytes = kHugePartBytes;
    AReply.FloodTail = "</FILE></CLIENTUPDATE>";
    return;
  }
  if (AConfig.HasFault("trickle_part", AName)) AReply.Pace = TAppPace::Trickle;
  if (AConfig.HasFault("stall_part", AName)) AReply.Pace = TAppPace::Stall;
  text.reserve(text.size() + ABytes.size() / 3 * 4 + 64);
  AppendBase64(ABytes.data(), ABytes.size(), text);
  text += "</FILE>";
  if (deep) text += HostileNesting(false, kHostilePartDepth);
  text += "</CLIENTUPDATE>";
}

}  // namespace

// One part of a reference file: at most max_size bytes from offset.
TAppReply TAppUpdate::FilePart(const pugi::xml_node& ARoot, const TAppConfig& AConfig) {
  TAppReply reply;
  const std::string name = Attr(ARoot, "file_name");
  const std::string path = ServedFilePath(AConfig.ReferenceDir, name);
  reply.LogItems.emplace_back("file_name", name);
  reply.LogItems.emplace_back("offset", Attr(ARoot, "offset"));
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    reply.Text = ServerErrorReply("No file \"" + name + "\"");
    return reply;
  }
  const int64_t size = info.st_size;
  if (AConfig.HasFault("strict_offsets", name) && ARoot.attribute("offset").as_llong(0) > size) {
    reply.Text = ServerErrorReply("Смещение за концом файла \"" + name + "\"");
    return reply;
  }
  const int64_t offset = std::clamp<int64_t>(ARoot.attribute("offset").as_llong(0), 0, size);
  int64_t asked = std::clamp<int64_t>(ARoot.attribute("max_size").as_llong(0), 0, kMaxPartBytes);
  // One byte more than the client asked for.
  if (AConfig.HasFault("oversized_part", name)) ++asked;
  if (AConfig.HasFault("uneven_parts", name)) {
    const int64_t sizes = static_cast<int64_t>(std::size(kUnevenPartSizes));
    asked = std::min(asked, kUnevenPartSizes[offset % sizes]);
  }
  int64_t part = std::min(size - offset, asked);
  bool finished = offset + part == size;
  if (AConfig.HasFault("drop_connection", name) && (offset > 0 || finished)) {
    reply.Drop = true;
    return reply;
  }
  if (AConfig.HasFault("drop_late", name) && offset >= size / 10 * 9) {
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
  if (AConfig.HasFault("late_parts", name))
    std::this_thread::sleep_for(
        std::chrono::milliseconds(kLatePartStepMs * (3 - offset / 100000 % 4)));
  const int64_t announced = AConfig.HasFault("short_part_size", name) ? part - 1 : part;
  WritePart(name, bytes, announced, finished, info, AConfig, reply);
  return reply;
}

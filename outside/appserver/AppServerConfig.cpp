/*
 * Turns appserver.ini into an immutable TAppConfig and hands it out as a shared pointer. Get
 * compares the file's size and modification time with those of the last reading and calls Load
 * only when they differ. Load passes the values through Value, which trims them and resolves
 * "@file", and stores names folded, so a lookup must fold its argument the same way. A request
 * holding an older pointer keeps its settings unchanged while a newer reading replaces FConfig.
 */
#include "outside/appserver/AppServerConfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/IniFile.h"
#include "platform/TextFold.h"

namespace {

// Drops bytes up to 0x20 at both ends. The unsigned cast keeps UTF-8 bytes from 0x80 up, negative
// where char is signed, from counting as blanks.
std::string Trim(const std::string& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return AText.substr(b, e - b);
}

// Items are trimmed and blank ones dropped: "a| |b" gives two items.
std::vector<std::string> SplitList(const std::string& AText, char ASeparator) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(AText);
  while (std::getline(in, item, ASeparator))
    if (!Trim(item).empty()) items.push_back(Trim(item));
  return items;
}

// A path of the settings: absolute as it is, else below the server's folder.
std::string PathIn(const std::string& ARoot, const std::string& APath) {
  if (APath.empty() || APath[0] == '/' || ARoot.empty()) return APath;
  return ARoot + "/" + APath;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A value of the settings; "@file" stands for the content of that file.
std::string Value(const std::string& ARoot, const std::string& ARaw) {
  const std::string value = Trim(ARaw);
  // The file's content is returned untrimmed, and an "@" at its start is not followed again.
  if (!value.empty() && value[0] == '@') return ReadWholeFile(PathIn(ARoot, value.substr(1)));
  return value;
}

}  // namespace

std::string FoldedWireName(const std::string& AName) {
  std::string name = AName;
  std::replace(name.begin(), name.end(), '/', '\\');
  // Separators are unified first, so one search removes a mixed prefix: "/\Bin/a" becomes
  // "\\Bin\a", then "Bin\a". A name of separators alone gives "".
  const size_t start = name.find_first_not_of('\\');
  return platform::FoldCase(start == std::string::npos ? std::string() : name.substr(start));
}

bool TAppConfig::HasFault(const std::string& AKind, const std::string& AFileName) const {
  // The kind is looked up as given, while Load stores kinds folded, so callers pass it in folded
  // form.
  const auto found = Faults.find(AKind);
  if (found == Faults.end()) return false;
  const std::string name = FoldedWireName(AFileName);
  return std::find(found->second.begin(), found->second.end(), name) != found->second.end();
}

bool TAppConfig::MessagesFor(const std::string& AAction) const {
  return std::find(MessageActions.begin(), MessageActions.end(), AAction) != MessageActions.end();
}

TAppConfigSource::TAppConfigSource(std::string ARoot, std::string AFilesDir)
    : FRoot(std::move(ARoot)), FFilesDir(std::move(AFilesDir)) {}

std::shared_ptr<const TAppConfig> TAppConfigSource::Get() {
  // Zeroed so that a missing file compares equal to the last missing one (size -1, time 0) and is
  // not loaded again on each call.
  struct stat info {};
  const bool exists = !FRoot.empty() && ::stat((FRoot + "/appserver.ini").c_str(), &info) == 0;
  const off_t size = exists ? info.st_size : -1;
  // Held during Load too, so that concurrent requests wait for one reading instead of each making
  // their own.
  std::lock_guard<std::mutex> lock(FLock);
  if (!FLoaded || size != FSize || info.st_mtim.tv_sec != FMTime.tv_sec ||
      info.st_mtim.tv_nsec != FMTime.tv_nsec) {
    FConfig = Load();
    FSize = size;
    FMTime = info.st_mtim;
    FLoaded = true;
  }
  return FConfig;
}

std::shared_ptr<TAppConfig> TAppConfigSource::Load() const {
  auto config = std::make_shared<TAppConfig>();
  config->Root = FRoot;
  platform::TMemIniFile ini(FRoot.empty() ? std::string() : FRoot + "/appserver.ini");
  const auto read = [&](const char* ASection, const char* AKey, const char* ADefault = "") {
    return Value(FRoot, ini.ReadString(ASection, AKey, ADefault));
  };
  // Without a folder of its own the server has only what the command line gives.
  if (!FFilesDir.empty())
    config->ReferenceDir = FFilesDir;
  else if (!FRoot.empty())
    config->ReferenceDir = PathIn(FRoot, read("server", "reference", "reference"));
  if (!FRoot.empty()) config->DataDir = PathIn(FRoot, read("server", "data", "data"));
  config->PackFileParts = read("server", "pack_file_parts") == "1";
  for (const std::string& key : ini.Keys("users"))
    config->Users[platform::FoldCase(key)] = read("users", key.c_str());
  // Serial numbers are kept as written, unlike the logins above, so their lookup is exact.
  for (const std::string& key : ini.Keys("certificates"))
    config->Certificates[key] = read("certificates", key.c_str());
  for (const std::string& key : ini.Keys("open_sessions"))
    config->OpenSessions[platform::FoldCase(key)] = read("open_sessions", key.c_str());
  for (const std::string& key : ini.Keys("update")) {
    const std::string value = read("update", key.c_str());
    config->ResourceAttrs.emplace_back(key, value);
    if (platform::SameText(key, "client_resource_description")) config->ResourceList = value;
  }
  config->Warnings = SplitList(read("replies", "warnings"), '|');
  config->Hints = SplitList(read("replies", "hints"), '|');
  config->MessageActions = SplitList(read("replies", "actions"), ',');
  for (const std::string& key : ini.Keys("rename"))
    config->Renames[FoldedWireName(key)] = read("rename", key.c_str());
  for (const std::string& kind : ini.Keys("faults"))
    for (const std::string& name : SplitList(read("faults", kind.c_str()), '|'))
      config->Faults[platform::FoldCase(kind)].push_back(FoldedWireName(name));
  return config;
}

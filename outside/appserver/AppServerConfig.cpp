/*
 * Turns appserver.ini into a TAppConfig and hands out the current one. Get compares the file's
 * size and modification time with those of the last reading and calls Load only on a difference;
 * the stored object, size and time are shared under one lock. Load parses the text with TIniText,
 * passes each value through Value and folds logins, fault kinds and file names into the form used
 * for lookups. A request keeps the object it was given, so a new reading does not alter one in
 * use.
 */
#include "outside/appserver/AppServerConfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "outside/appserver/AppServerNames.h"

namespace {

// Cuts every byte up to the space at both ends, which also removes the carriage return of a CRLF
// line. The cast matters: where char is signed, the bytes of UTF-8 letters are negative and would
// count as blanks.
std::string Trim(const std::string& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return AText.substr(b, e - b);
}

// Blank items are dropped: "a| |b" gives "a" and "b", and an empty text gives no items.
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

// A file that cannot be opened gives an empty text, not an error; a missing settings file
// therefore reads as an empty one.
std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings file: "[name]" starts a section, "name=value" lines fill it
// (both trimmed), lines that start with ";" are comments, other lines are
// passed over. Sections and keys match without regard to case; a section
// given twice is one, and of a key given twice the first value counts. The
// text is UTF-8 (a byte-order mark is dropped).
class TIniText {
 public:
  explicit TIniText(const std::string& AText) {
    std::istringstream lines(AText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? AText.substr(3) : AText);
    TSection* section = nullptr;
    for (std::string line; std::getline(lines, line);) {
      line = Trim(line);
      if (line.empty() || line[0] == ';') continue;
      // One character cannot be both brackets, so the line has at least two here and size() - 2
      // cannot wrap around.
      if (line.front() == '[' && line.back() == ']') {
        // Section may grow FSections and move its elements, but the pointer is replaced by the
        // result at once, so it does not go stale.
        section = &Section(Trim(line.substr(1, line.size() - 2)));
        continue;
      }
      const size_t eq = line.find('=');
      if (!section || eq == std::string::npos) continue;
      const std::string key = Trim(line.substr(0, eq));
      // Only the first "=" divides the line: "a=b=c" gives key "a" and value "b=c". The Find check
      // is what makes the first of two equal keys count.
      if (!Find(*section, key)) section->Items.emplace_back(key, Trim(line.substr(eq + 1)));
    }
  }
  // The keys of the section in file order (none for a missing section).
  std::vector<std::string> Keys(const std::string& ASection) const {
    std::vector<std::string> keys;
    if (const TSection* section = FindSection(ASection))
      for (const auto& item : section->Items) keys.push_back(item.first);
    return keys;
  }
  // The key's value, ADefault when the section or the key is missing.
  std::string Read(const std::string& ASection, const std::string& AKey,
                   const std::string& ADefault) const {
    const TSection* section = FindSection(ASection);
    const std::string* value = section ? Find(*section, AKey) : nullptr;
    return value ? *value : ADefault;
  }

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Items;
  };
  static const std::string* Find(const TSection& ASection, const std::string& AKey) {
    for (const auto& [key, value] : ASection.Items)
      if (SameName(key, AKey)) return &value;
    return nullptr;
  }
  const TSection* FindSection(const std::string& AName) const {
    for (const TSection& section : FSections)
      if (SameName(section.Name, AName)) return &section;
    return nullptr;
  }
  TSection& Section(const std::string& AName) {
    for (TSection& section : FSections)
      if (SameName(section.Name, AName)) return section;
    return FSections.emplace_back(TSection{AName, {}});
  }
  std::vector<TSection> FSections;
};

// A value of the settings; "@file" stands for the content of that file.
std::string Value(const std::string& ARoot, const std::string& ARaw) {
  const std::string value = Trim(ARaw);
  // "@texts/hint.txt" is replaced by what that file below ARoot holds, untrimmed. The content is
  // not looked at for another "@".
  if (!value.empty() && value[0] == '@') return ReadWholeFile(PathIn(ARoot, value.substr(1)));
  return value;
}

}  // namespace

bool TAppConfig::HasFault(const std::string& AKind, const std::string& AFileName) const {
  const auto found = Faults.find(AKind);
  if (found == Faults.end()) return false;
  // Only the file name is folded here. Load stores the kinds folded, so AKind must already come in
  // that form.
  const std::string name = FoldedWireName(AFileName);
  return std::find(found->second.begin(), found->second.end(), name) != found->second.end();
}

// The action is compared exactly, case included, with the trimmed items of the "actions" list.
bool TAppConfig::MessagesFor(const std::string& AAction) const {
  return std::find(MessageActions.begin(), MessageActions.end(), AAction) != MessageActions.end();
}

TAppConfigSource::TAppConfigSource(std::string ARoot, std::string AFilesDir)
    : FRoot(std::move(ARoot)), FFilesDir(std::move(AFilesDir)) {}

std::shared_ptr<const TAppConfig> TAppConfigSource::Get() {
  // Zeroed so that a missing file has a fixed time, which together with size -1 compares equal
  // from call to call and causes no repeated loading.
  struct stat info {};
  const bool exists = !FRoot.empty() && ::stat((FRoot + "/appserver.ini").c_str(), &info) == 0;
  const off_t size = exists ? info.st_size : -1;
  std::lock_guard<std::mutex> lock(FLock);
  // FLoaded forces the first reading, as the initial FSize and FMTime are just what a missing file
  // gives. The file is examined before it is read, so a change in between shows as a difference on
  // the next call. Only appserver.ini is compared, not the files its "@" values name.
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
  const TIniText ini(FRoot.empty() ? std::string() : ReadWholeFile(FRoot + "/appserver.ini"));
  // ADefault replaces a missing key only; a key present with nothing after "=" stays empty.
  // "data=" thus leaves DataDir empty, while no "data" line gives the folder "data" below the
  // root.
  const auto read = [&](const std::string& ASection, const std::string& AKey,
                        const char* ADefault = "") {
    return Value(FRoot, ini.Read(ASection, AKey, ADefault));
  };
  // Without a folder of its own the server has only what the command line gives.
  if (!FFilesDir.empty())
    config->ReferenceDir = FFilesDir;
  else if (!FRoot.empty())
    config->ReferenceDir = PathIn(FRoot, read("server", "reference", "reference"));
  if (!FRoot.empty()) config->DataDir = PathIn(FRoot, read("server", "data", "data"));
  config->PackFileParts = read("server", "pack_file_parts") == "1";
  for (const std::string& key : ini.Keys("users"))
    config->Users[FoldName(key)] = read("users", key);
  for (const std::string& key : ini.Keys("certificates"))
    config->Certificates[key] = read("certificates", key);
  for (const std::string& key : ini.Keys("open_sessions"))
    config->OpenSessions[FoldName(key)] = read("open_sessions", key);
  for (const std::string& key : ini.Keys("update")) {
    const std::string value = read("update", key);
    config->ResourceAttrs.emplace_back(key, value);
    if (SameName(key, "client_resource_description")) config->ResourceList = value;
  }
  config->Warnings = SplitList(read("replies", "warnings"), '|');
  config->Hints = SplitList(read("replies", "hints"), '|');
  config->MessageActions = SplitList(read("replies", "actions"), ',');
  for (const std::string& key : ini.Keys("rename"))
    config->Renames[FoldedWireName(key)] = read("rename", key);
  // Each key is a kind and its value a list of files: "corba_stall=a.dat|b.dat" puts two folded
  // names under one kind.
  for (const std::string& kind : ini.Keys("faults"))
    for (const std::string& name : SplitList(read("faults", kind), '|'))
      config->Faults[FoldName(kind)].push_back(FoldedWireName(name));
  return config;
}

/*
 * Turns the bytes of an ini file into UTF-8 lines, groups them into sections, and merges chosen
 * sections into one sorted list of name=value lines. The first lookup loads and merges the file
 * into a process-wide list, and later lookups search that list. Because the list is sorted by
 * whole line, the order in which sections are merged does not decide which of two values for a
 * name is found.
 */
#include "server/ClientIniParams.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/NStringUtils.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"
#include "common/VarsInit.h"

namespace {

bool StartsWith(const std::string& AText, const char* APrefix, size_t ALength) {
  return AText.size() >= ALength && AText.compare(0, ALength, APrefix, ALength) == 0;
}

// The name of a "name=value" line, trimmed; "" for a line without "=".
std::string LineName(const std::string& ALine) {
  const size_t eq = ALine.find('=');
  return eq == std::string::npos ? std::string() : Trim(ALine.substr(0, eq));
}

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) {
    // getline splits at the line feed, so the carriage return of a CRLF ending has to be dropped
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::string TClientIniFile::DecodeText(const std::string& ABytes) {
  if (StartsWith(ABytes, "\xEF\xBB\xBF", 3)) return ABytes.substr(3);
  if (StartsWith(ABytes, "\xFF\xFE", 2))
    return platform::CodePageToUtf8(ABytes.substr(2), "UTF-16LE");
  if (StartsWith(ABytes, "\xFE\xFF", 2))
    return platform::CodePageToUtf8(ABytes.substr(2), "UTF-16BE");
  // Without a byte-order mark the bytes count as ANSI, even if they are in fact UTF-8.
  return platform::AnsiToUtf8(ABytes);
}

TClientIniFile TClientIniFile::LoadFromFile(const std::string& AFileName) {
  // Binary mode keeps the bytes unchanged, which the byte-order mark test and UTF-16 decoding
  // need.
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) throw platform::MakeOSError("Cannot open file \"" + AFileName + "\"", errno);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw platform::MakeOSError("Cannot read file \"" + AFileName + "\"", errno);
  return FromText(DecodeText(bytes.str()));
}

TClientIniFile TClientIniFile::FromText(const std::string& AText) {
  TClientIniFile ini;
  ini.FLines = SplitLines(AText);
  TSection* current = nullptr;
  for (const std::string& line : ini.FLines) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      const size_t close = trimmed.find(']');
      // Without a closing bracket, the rest of the line is the name.
      const std::string name =
          Trim(trimmed.substr(1, close == std::string::npos ? close : close - 1));
      current = const_cast<TSection*>(ini.Find(name));
      // Adding a section may move the others in memory, so current is set anew from the result. A
      // repeated name finds the earlier section and goes on filling it.
      if (!current) current = &ini.FSections.emplace_back(TSection{name, {}});
      continue;
    }
    const size_t eq = trimmed.find('=');
    // Lines before the first section or without "=" are dropped here but stay in FLines, which
    // BuildClientParamList uses for files without sections.
    if (!current || eq == std::string::npos) continue;
    // Only the first "=" splits, so "a=b=c" has the value "b=c".
    current->Items.emplace_back(Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1)));
  }
  return ini;
}

const TClientIniFile::TSection* TClientIniFile::Find(const std::string& ASection) const {
  for (const TSection& section : FSections)
    if (platform::SameText(section.Name, ASection)) return &section;
  return nullptr;
}

bool TClientIniFile::SectionExists(const std::string& ASection) const {
  return Find(ASection) != nullptr;
}

std::string TClientIniFile::ReadString(const std::string& ASection, const std::string& AKey,
                                       const std::string& ADefault) const {
  if (const TSection* section = Find(ASection))
    for (const auto& [key, value] : section->Items)
      if (platform::SameText(key, AKey)) return value;
  return ADefault;
}

std::vector<std::string> TClientIniFile::ReadSectionValues(const std::string& ASection) const {
  std::vector<std::string> lines;
  if (const TSection* section = Find(ASection))
    for (const auto& [key, value] : section->Items) lines.push_back(key + "=" + value);
  return lines;
}

void TClientParamList::Add(const std::string& ALine) {
  auto it = FLines.begin();
  for (; it != FLines.end(); ++it) {
    const int order = platform::CompareText(*it, ALine);
    // Duplicates are judged by the whole line, so "Port=80" and "Port=90" are both kept, and Value
    // returns "80" because that line sorts first.
    if (order == 0) return;
    if (order > 0) break;
  }
  FLines.insert(it, ALine);
}

std::string TClientParamList::Value(const std::string& AName) const {
  for (const std::string& line : FLines) {
    if (line.find('=') == std::string::npos) continue;
    if (platform::SameText(LineName(line), Trim(AName)))
      return Trim(line.substr(line.find('=') + 1));
  }
  return {};
}

void TClientParamList::SetValue(const std::string& AName, const std::string& AValue) {
  for (auto it = FLines.begin(); it != FLines.end(); ++it) {
    if (it->find('=') != std::string::npos && platform::SameText(LineName(*it), AName)) {
      // The loop must end here because erase invalidates the iterator. The new line goes through
      // Add, since its text may sort elsewhere.
      FLines.erase(it);
      break;
    }
  }
  Add(AName + "=" + AValue);
}

TClientParamList BuildClientParamList(const TClientIniFile& AIni) {
  TClientParamList list;
  if (AIni.Empty()) {
    // A flat file of name=value lines.
    for (const std::string& line : AIni.Lines()) list.Add(line);
    // ServerMode selects nothing in this case. Comment lines and a blank one may be in the list
    // too, as the lines are added unparsed.
    return list;
  }
  for (const char* section : {"COMMON", "SERVER", "ExternalApp"})
    for (const std::string& line : AIni.ReadSectionValues(section)) list.Add(line);
  // Read after the merge because any of the three sections may set it.
  std::string mode = list.Value("ServerMode");
  for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (mode.empty() && AIni.SectionExists("CORBA")) {
    mode = "CORBA";
    // Stored in the list so that later lookups of ServerMode also see the chosen mode.
    list.SetValue("ServerMode", mode);
  }
  if (!mode.empty())
    for (const std::string& line : AIni.ReadSectionValues(mode)) list.Add(line);
  return list;
}

namespace {

// The process-wide list; null until the first lookup.
std::unique_ptr<TClientParamList> ClientIniParams;

}  // namespace

std::string GetClientIniParam(const std::string& AName) {
  if (!ClientIniParams) {
    // The empty list is put in place before the file is read. If loading throws, the pointer is no
    // longer null, so later calls skip the file and return "".
    ClientIniParams = std::make_unique<TClientParamList>();
    *ClientIniParams =
        BuildClientParamList(TClientIniFile::LoadFromFile(ClientIdentity.IniFileName));
  }
  return ClientIniParams->Value(AName);
}

void ResetClientIniParamsForTests() { ClientIniParams.reset(); }

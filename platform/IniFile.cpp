/*
 * Parses decoded text into an ordered list of sections, each with its ordered keys, and answers
 * lookups by linear search with SameText. SetText fills two separate records, the raw lines and
 * the sections. WriteString changes only the sections, so Text() shows the change while Lines()
 * keeps the text last parsed. Both ways of loading a file decode it first and then go through
 * SetText.
 */
#include "platform/IniFile.h"

#include "platform/CodePage.h"
#include "platform/FileOps.h"
#include "platform/TextFold.h"

namespace platform {

namespace {

// The text without blanks (control characters and spaces) at both ends.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// A line feed ends a line and one CR before it is dropped. "a\r\n\r\nb\n" gives "a", "" and "b":
// blank lines stay, but a final line feed adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  // Asking first makes a missing file an empty document; LoadFromFile goes straight to the read
  // and so fails.
  if (FFileName.empty() || !GetFileStatus(FFileName).Exists) return;
  SetText(DecodeText(ReadWholeFile(FFileName)));
}

TMemIniFile TMemIniFile::LoadFromFile(const std::string& fileName) {
  TMemIniFile ini;
  ini.FFileName = fileName;
  ini.SetText(DecodeText(ReadWholeFile(fileName)));
  return ini;
}

void TMemIniFile::SetText(const std::string& text) {
  FSections.clear();
  FLines = SplitLines(text);
  TSection* current = nullptr;
  for (const std::string& line : FLines) {
    const std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      // "[ Main ] x" has close = 7, so the six characters from position 1 are trimmed to "Main".
      // Without a "]" the rest of the line is the name.
      const size_t close = trimmed.find(']');
      const std::string name =
          TrimBlanks(trimmed.substr(1, close == std::string::npos ? close : close - 1));
      current = FindSection(name);
      // emplace_back may move the sections in memory, so current is set anew from its result; an
      // older pointer would dangle.
      if (!current) current = &FSections.emplace_back(TSection{name, {}});
      continue;
    }
    // The first "=" splits: "url=a=b" gives key "url" and value "a=b". Pairs before the first
    // section header are dropped here but remain in Lines().
    const size_t eq = trimmed.find('=');
    if (!current || eq == std::string::npos) continue;
    // Repeated keys are all kept; ReadString and WriteString use the first.
    current->Items.emplace_back(TrimBlanks(trimmed.substr(0, eq)),
                                TrimBlanks(trimmed.substr(eq + 1)));
  }
}

// Rebuilt from the sections alone, so comments and ignored lines are gone.
std::string TMemIniFile::Text() const {
  std::string out;
  for (const TSection& s : FSections) {
    out += "[" + s.Name + "]\r\n";
    for (const auto& [key, value] : s.Items) out += key + "=" + value + "\r\n";
    out += "\r\n";
  }
  return out;
}

bool TMemIniFile::SectionExists(const std::string& section) const {
  return FindSection(section) != nullptr;
}

std::vector<std::string> TMemIniFile::Sections() const {
  std::vector<std::string> names;
  for (const TSection& s : FSections) names.push_back(s.Name);
  return names;
}

std::vector<std::string> TMemIniFile::Keys(const std::string& section) const {
  std::vector<std::string> keys;
  if (const TSection* s = FindSection(section))
    for (const auto& item : s->Items) keys.push_back(item.first);
  return keys;
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def) const {
  if (const TSection* s = FindSection(section))
    for (const auto& [k, v] : s->Items)
      if (SameText(k, key)) return v;
  return def;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> lines;
  if (const TSection* s = FindSection(section))
    for (const auto& [key, value] : s->Items) lines.push_back(key + "=" + value);
  return lines;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
  TSection* s = FindSection(section);
  if (!s) s = &FSections.emplace_back(TSection{section, {}});
  for (auto& item : s->Items)
    if (SameText(item.first, key)) {
      item.second = value;
      return;
    }
  s->Items.emplace_back(key, value);
}

TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& name) {
  for (TSection& s : FSections)
    if (SameText(s.Name, name)) return &s;
  return nullptr;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& name) const {
  return const_cast<TMemIniFile*>(this)->FindSection(name);
}

}  // namespace platform

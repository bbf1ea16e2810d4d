#include "platform/IniFile.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/TextFold.h"

namespace platform {

namespace {

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  if (FFileName.empty()) return;
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  SetText(text.str());
}

void TMemIniFile::SetText(const std::string& text) {
  FSections.clear();
  TSection* current = nullptr;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = TrimBlanks(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      const std::string name = trimmed.substr(1, trimmed.size() - 2);
      current = FindSection(name);
      if (!current) {
        FSections.push_back({name, {}});
        current = &FSections.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (!current || eq == std::string::npos || trimmed.empty() || trimmed[0] == ';') continue;
    WriteString(current->Name, TrimBlanks(line.substr(0, eq)), line.substr(eq + 1));
  }
}

std::string TMemIniFile::Text() const {
  std::string out;
  for (const TSection& s : FSections) {
    out += "[" + s.Name + "]\r\n";
    for (const auto& [key, value] : s.Items) out += key + "=" + value + "\r\n";
    out += "\r\n";
  }
  return out;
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

void TMemIniFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
  TSection* s = FindSection(section);
  if (!s) {
    FSections.push_back({section, {}});
    s = &FSections.back();
  }
  for (auto& item : s->Items)
    if (SameText(item.first, key)) {
      item.second = value;
      return;
    }
  s->Items.emplace_back(key, value);
}

void TMemIniFile::UpdateFile() const {
  std::ofstream out(FFileName, std::ios::binary | std::ios::trunc);
  out << Text();
  if (!out) RaiseLastOSError("Cannot write " + FFileName);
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

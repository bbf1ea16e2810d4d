// An ini document held in memory: sections of key=value lines, names compared
// without regard to case, order of first appearance kept. Bound to a file
// name; nothing is saved unless UpdateFile is called.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

class TMemIniFile {
 public:
  // Bound to fileName; holds the file's content (UTF-8) when it exists and can
  // be read, else nothing. Never fails.
  explicit TMemIniFile(std::string fileName = {});
  // The file the document is bound to.
  const std::string& FileName() const { return FFileName; }
  // Replaces the content by the parsed text: "[name]" starts a section,
  // "key=value" lines fill it (key trimmed), other lines are ignored.
  void SetText(const std::string& text);
  // The document as text, CR LF line ends.
  std::string Text() const;
  // Section names in order.
  std::vector<std::string> Sections() const;
  // Key names of a section in order (empty for an unknown section).
  std::vector<std::string> Keys(const std::string& section) const;
  // The value, or def when the section or key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def = {}) const;
  // Adds or replaces the value (the section is added when missing).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Writes Text to FileName; fails with EOSError.
  void UpdateFile() const;

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Items;
  };
  TSection* FindSection(const std::string& name);
  const TSection* FindSection(const std::string& name) const;
  std::string FFileName;
  std::vector<TSection> FSections;
};

}  // namespace platform

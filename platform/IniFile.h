// The program's one reader of ini documents: the workstation's connection
// settings file and the settings the server hands out in ini form.
//
// Rules: "[name]" starts a section (the name trimmed; a section named twice
// is one section); "name=value" lines fill it, name and value trimmed; lines
// that begin with ";" (after blanks) are comments; other lines are ignored.
// Section and key names match in any letter case; order of first appearance
// is kept. A file is decoded by its byte-order mark (UTF-8 or UTF-16), else
// from the system ANSI code page. Files are read through FileOps; nothing is
// ever written back.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

class TMemIniFile {
 public:
  // Bound to fileName; holds the file's content when the file exists (a
  // missing file gives an empty document). A file that exists but cannot be
  // read fails with EOSError.
  explicit TMemIniFile(std::string fileName = {});
  // The file's document; a file that is missing or cannot be read fails
  // with EOSError.
  static TMemIniFile LoadFromFile(const std::string& fileName);

  // The file the document is bound to.
  const std::string& FileName() const { return FFileName; }
  // Replaces the content by the parsed UTF-8 text.
  void SetText(const std::string& text);
  // The document as text, CR LF line ends.
  std::string Text() const;
  // Every line of the text it was read from, as it stands (after decoding):
  // the content of a flat file without sections.
  const std::vector<std::string>& Lines() const { return FLines; }
  // True when the document has no section at all.
  bool Empty() const { return FSections.empty(); }
  // True when the section exists (any case).
  bool SectionExists(const std::string& section) const;
  // Section names in order.
  std::vector<std::string> Sections() const;
  // Key names of a section in order (empty for an unknown section).
  std::vector<std::string> Keys(const std::string& section) const;
  // The value of the first key of that name, or def when the section or key
  // is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def = {}) const;
  // The section's "name=value" lines in order; empty for an unknown section.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;
  // Replaces the value of the first key of that name, or adds the key (and
  // the section when missing).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Items;
  };
  TSection* FindSection(const std::string& name);
  const TSection* FindSection(const std::string& name) const;
  std::string FFileName;
  std::vector<TSection> FSections;
  std::vector<std::string> FLines;
};

}  // namespace platform

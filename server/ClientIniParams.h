// The workstation's connection settings file (an ini file) and the process-
// wide client parameter list: a merged, read-only name=value view of the
// sections that concern the current connection mode.
#pragma once

#include <string>
#include <vector>

// An ini document read from text: "[name]" lines start sections, "name=value"
// lines fill them (name and value trimmed), lines beginning with ";" are
// comments. Section and key names match in any letter case; a section named
// twice is one section. Read-only once loaded.
class TClientIniFile {
 public:
  // An empty document (no sections).
  TClientIniFile() = default;
  // Reads the file: a byte-order mark selects UTF-8 or UTF-16 (LE or BE),
  // else the system ANSI code page. Fails with EOSError when it cannot be read.
  static TClientIniFile LoadFromFile(const std::string& AFileName);
  // Parses UTF-8 text.
  static TClientIniFile FromText(const std::string& AText);
  // Decodes file bytes to UTF-8 as LoadFromFile does (byte-order mark removed).
  static std::string DecodeText(const std::string& ABytes);

  // True when the document has no section at all.
  bool Empty() const { return FSections.empty(); }
  // True when the section exists (any case).
  bool SectionExists(const std::string& ASection) const;
  // The value of the first key of that name in the section, else ADefault.
  std::string ReadString(const std::string& ASection, const std::string& AKey,
                         const std::string& ADefault = {}) const;
  // The section's "name=value" lines in file order; empty for an unknown one.
  std::vector<std::string> ReadSectionValues(const std::string& ASection) const;
  // Every line of the text it was read from, as it stands (after decoding).
  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Items;
  };
  const TSection* Find(const std::string& ASection) const;
  std::vector<TSection> FSections;
  std::vector<std::string> FLines;
};

// A list of name=value lines kept sorted by the whole line text (case-
// insensitive); a line equal to one held (in any case) is not added again.
class TClientParamList {
 public:
  // Adds the line at its sorted place unless an equal one is held.
  void Add(const std::string& ALine);
  // The value of the first line, in sorted order, whose name matches (any
  // case, trimmed); "" when none does.
  std::string Value(const std::string& AName) const;
  // Replaces the first line of that name by AName=AValue, or adds one.
  void SetValue(const std::string& AName, const std::string& AValue);
  // The lines in sorted order.
  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  std::vector<std::string> FLines;
};

// Builds the merged list from a settings document: [COMMON], [SERVER] and
// [ExternalApp], then the section named by ServerMode ("CORBA" when empty and
// a [CORBA] section exists); a document without sections gives its lines.
TClientParamList BuildClientParamList(const TClientIniFile& AIni);

// The value of that name in the process-wide client parameter list, "" when
// absent. The first call reads the file ClientIdentity.IniFileName and fails
// with EOSError when it cannot be read; the list then stays empty for the
// rest of the process. Main thread.
std::string GetClientIniParam(const std::string& AName);

// Forgets the process-wide list so that the next lookup builds it again. For
// tests only; the program never rebuilds the list.
void ResetClientIniParamsForTests();

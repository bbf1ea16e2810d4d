/*
 * Turns the line-based text of a type library into a TTypeLibrary and back. ReadTypeLibrary takes
 * the text from a file's ELF section and hands it to ParseTypeLibrary, which splits each line into
 * fields and chooses by the first one; FormatTypeLibrary writes lines of the same shape. Parsing
 * is strict: a line that does not fit its kind ends it with EConvertError, and no partial result
 * is returned.
 */
#include "platform/TypeLib.h"

#include <cstdio>

#include "platform/Exceptions.h"
#include "platform/FileVersion.h"

namespace platform {
namespace {

// The blank-separated fields of a line; a field in double quotes keeps its
// blanks (a doubled quote inside stands for one). False for an open quote.
bool SplitFields(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string field;
    if (line[i] == '"') {
      bool closed = false;
      // A quote ends the field unless another follows it: "a""b" gives a"b, and "" alone gives an
      // empty field that still counts, as an empty help string needs.
      for (++i; i < line.size(); ++i) {
        if (line[i] != '"') {
          field += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          closed = true;
          ++i;
          break;
        }
      }
      if (!closed) return false;
    } else {
      // Here a quote is an ordinary character: only one at the start of a field opens a quoted
      // field.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        field += line[i++];
    }
    fields.push_back(field);
  }
  return true;
}

bool ParseVersion(const std::string& text, uint16_t& major, uint16_t& minor) {
  unsigned a = 0, b = 0;
  char tail = 0;
  // The %c catches trailing text: 1.2 converts two items and passes, while 1.2x converts three and
  // 1 only one, so both fail. The range is checked before the narrowing, so 65536 is refused
  // rather than becoming 0.
  if (std::sscanf(text.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 0xFFFF || b > 0xFFFF)
    return false;
  major = static_cast<uint16_t>(a);
  minor = static_cast<uint16_t>(b);
  return true;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

TTypeLibrary ParseTypeLibrary(const std::string& text) {
  TTypeLibrary library;
  bool haveLibrary = false;
  std::vector<std::string> f;
  size_t start = 0;
  // start may equal the size: text ending in a line break yields one last empty line, which is
  // skipped. A last line without a break moves start to size + 1, which ends the loop.
  for (int number = 1; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    auto fail = [&]() -> void {
      throw EConvertError("Type library: line " + std::to_string(number) +
                          " is malformed: " + line);
    };
    if (!SplitFields(line, f)) fail();
    if (f.empty() || f[0][0] == '#') continue;
    const std::string& kind = f[0];
    // Fails both for a second library line and for any other item before the first one.
    if ((kind == "library") != !haveLibrary) fail();
    if (kind == "library") {
      unsigned locale = 0;
      char tail = 0;
      // The field count is tested first, so the fields read after it exist. The locale is
      // hexadecimal, 409 being read as 0x409, and a character left over makes sscanf return 2.
      if (f.size() != 6 || !StringToGUID(f[2], library.LibID) ||
          !ParseVersion(f[3], library.MajorVersion, library.MinorVersion) ||
          std::sscanf(f[4].c_str(), "%x%c", &locale, &tail) != 1)
        fail();
      library.Name = f[1];
      library.Locale = locale;
      library.HelpString = f[5];
      haveLibrary = true;
    } else if (kind == "import") {
      TTypeLibImport item;
      if (f.size() != 4 || !StringToGUID(f[2], item.LibID) ||
          !ParseVersion(f[3], item.MajorVersion, item.MinorVersion))
        fail();
      item.Name = f[1];
      library.Imports.push_back(item);
    } else if (kind == "interface") {
      TTypeLibInterface item;
      if (f.size() != 4 || !StringToGUID(f[2], item.InterfaceID)) fail();
      if (f[3] == "dual")
        item.Kind = TTypeLibInterfaceKind::Dual;
      else if (f[3] == "dispatch")
        item.Kind = TTypeLibInterfaceKind::Dispatch;
      else if (f[3] != "custom")
        fail();
      item.Name = f[1];
      library.Interfaces.push_back(item);
    } else if (kind == "coclass") {
      TTypeLibClass item;
      if (f.size() < 4 || f.size() > 5 || !StringToGUID(f[2], item.ClassID) ||
          !StringToGUID(f[3], item.DefaultInterface) || (f.size() == 5 && f[4] != "noncreatable"))
        fail();
      item.Name = f[1];
      // The check above leaves four or five fields, and a fifth can only be noncreatable, so four
      // fields mean creatable.
      item.Creatable = f.size() == 4;
      library.Classes.push_back(item);
    } else {
      fail();
    }
  }
  if (!haveLibrary) throw EConvertError("Type library: the \"library\" line is missing");
  return library;
}

std::optional<TTypeLibrary> ReadTypeLibrary(const std::string& path) {
  std::optional<std::string> section = ReadElfSection(path, kTypeLibSectionName);
  if (!section) return std::nullopt;
  const size_t end = section->find('\0');  // the array's terminating NUL, then padding
  // Without a NUL, end is npos and substr takes the whole section.
  return ParseTypeLibrary(section->substr(0, end));
}

std::string FormatTypeLibrary(const TTypeLibrary& library) {
  char locale[16];
  std::snprintf(locale, sizeof locale, "%x", library.Locale);
  auto version = [](uint16_t major, uint16_t minor) {
    return std::to_string(major) + "." + std::to_string(minor);
  };
  std::string text = "library " + library.Name + " " + GUIDToString(library.LibID) + " " +
                     version(library.MajorVersion, library.MinorVersion) + " " + locale + " " +
                     Quote(library.HelpString) + "\n";
  for (const auto& item : library.Imports)
    text += "import " + item.Name + " " + GUIDToString(item.LibID) + " " +
            version(item.MajorVersion, item.MinorVersion) + "\n";
  // Indexed by the enum's value, so the order must follow TTypeLibInterfaceKind: Custom 0, Dual 1,
  // Dispatch 2.
  static const char* const kKinds[] = {"custom", "dual", "dispatch"};
  for (const auto& item : library.Interfaces)
    text += "interface " + item.Name + " " + GUIDToString(item.InterfaceID) + " " +
            kKinds[static_cast<int>(item.Kind)] + "\n";
  for (const auto& item : library.Classes)
    text += "coclass " + item.Name + " " + GUIDToString(item.ClassID) + " " +
            GUIDToString(item.DefaultInterface) + (item.Creatable ? "" : " noncreatable") + "\n";
  return text;
}

}  // namespace platform

// The type library of a component library: its name, identifier and version,
// the libraries it imports, its interfaces and its classes. A component keeps
// it as text in its ELF section ".typelib" (COMPONENT_TYPELIB below); the
// program reads it from the file without loading or running the library.
//
// The text, one item per line (blank lines and lines starting with "#" are
// skipped; fields separated by blanks; a quoted field may hold blanks):
//   library <name> <libid> <major>.<minor> <locale, hex> "<help string>"
//   import <name> <libid> <major>.<minor>
//   interface <name> <iid> <dual|dispatch|custom>
//   coclass <name> <clsid> <default interface iid> [noncreatable]
// The "library" line comes first and only once; the others in any number,
// coclasses in the library's own order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ComObj.h"

namespace platform {

// The ELF section that holds a component's type library text.
inline constexpr const char* kTypeLibSectionName = ".typelib";

// Places the text (a string literal) into the ELF section ".typelib" of the
// library being built. Use once, at namespace scope, in one source file.
#define COMPONENT_TYPELIB(text)                                                \
  extern "C" __attribute__((used, section(".typelib"), visibility("default"))) \
  const char ComponentTypeLibText[] = text

struct TTypeLibImport {
  std::string Name;
  GUID LibID;
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
};

enum class TTypeLibInterfaceKind { Custom, Dual, Dispatch };

struct TTypeLibInterface {
  std::string Name;
  IID InterfaceID;
  TTypeLibInterfaceKind Kind = TTypeLibInterfaceKind::Custom;
};

struct TTypeLibClass {
  std::string Name;
  CLSID ClassID;
  IID DefaultInterface;
  bool Creatable = true;
};

struct TTypeLibrary {
  std::string Name;
  GUID LibID;
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
  uint32_t Locale = 0;
  std::string HelpString;
  std::vector<TTypeLibImport> Imports;
  std::vector<TTypeLibInterface> Interfaces;
  std::vector<TTypeLibClass> Classes;  // in the library's own order
};

// Reads the text form above. Fails with EConvertError naming the line for a
// malformed line, a missing or repeated "library" line, or a bad identifier.
TTypeLibrary ParseTypeLibrary(const std::string& text);

// The type library of a component file, read from its ELF section without
// running it; nullopt when the file cannot be read, is not ELF or has no
// section. A section that does not parse fails as ParseTypeLibrary.
std::optional<TTypeLibrary> ReadTypeLibrary(const std::string& path);

// The text form of a type library (ParseTypeLibrary reads it back).
std::string FormatTypeLibrary(const TTypeLibrary& library);

}  // namespace platform

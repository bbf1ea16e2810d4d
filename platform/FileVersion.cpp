/*
 * Builds a version resource as one flat byte string and reads it back out of an ELF file's
 * section. The layout is a 4-byte total size, the fixed info, a language and code page pair, then
 * zero-terminated name and value pairs closed by an empty name; the offset constants tie builder
 * and query together. Reading goes from the section headers to the named section's bytes, which
 * are cut to their stored size and then searched by VerQueryValue. Bad input makes the builder
 * throw EConvertError, while the reading side answers with false or an empty result.
 */
#include "platform/FileVersion.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/Exceptions.h"
#include "platform/TextFold.h"

namespace platform {
namespace {

// Offsets of the resource's parts.
constexpr size_t kFixedOffset = 4;
constexpr size_t kTranslationOffset = kFixedOffset + sizeof(VS_FIXEDFILEINFO);
constexpr size_t kStringsOffset = kTranslationOffset + 4;
// A section larger than this is not a version resource of ours.
constexpr uint64_t kMaxSectionSize = 1 << 20;
// Bounds the memory taken for the section name table, whose size comes from the file itself.
constexpr uint64_t kMaxNameTableSize = 16 << 20;

// Goes from the highest byte down, so the result does not depend on the host's byte order: bytes
// 34 12 (hex) give 0x1234.
uint64_t LoadLE(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void StoreLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads bytes at an offset of a file whose size is known; false when the
// range lies outside the file or reading fails.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : FIn(path, std::ios::binary) {
    if (FIn) {
      FIn.seekg(0, std::ios::end);
      const std::streamoff end = FIn.tellg();
      FSize = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
  }
  bool Read(uint64_t offset, uint64_t count, void* buffer) {
    // Compares by subtraction because offset + count could wrap: in a file of 100 bytes, offset 10
    // with count 2^64-1 would sum to 9 and pass, whereas 90 bytes left refuses it.
    if (!FIn || offset > FSize || count > FSize - offset) return false;
    FIn.seekg(static_cast<std::streamoff>(offset));
    FIn.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return static_cast<uint64_t>(FIn.gcount()) == count;
  }
  bool Read(uint64_t offset, uint64_t count, std::string& out) {
    // Memory is taken before the range is checked, so callers cap count first when it comes from
    // the file.
    out.resize(count);
    return Read(offset, count, out.data());
  }
  uint64_t Size() const { return FSize; }

 private:
  std::ifstream FIn;
  uint64_t FSize = 0;
};

// Common form of the 32-bit and 64-bit section headers, with the narrower fields widened.
struct SectionHeader {
  uint32_t Name = 0;
  uint32_t Type = 0;
  uint64_t Flags = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t Link = 0;
};

constexpr uint32_t SHT_NOBITS = 8;

// Open must have returned true before Section is called, since it sets the table position, entry
// size and count that Header and Section work with.
class ElfReader {
 public:
  explicit ElfReader(const std::string& path) : FFile(path) {}

  // Reads the file header; false when this is no little-endian ELF file.
  bool Open() {
    unsigned char h[64];
    // 52 bytes is the whole 32-bit header, so a small 32-bit file is not refused; the 64-bit
    // branch reads again for its 64.
    if (!FFile.Read(0, 52, h) ||
        std::memcmp(h,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        h[5] != 1)
      return false;
    if (h[4] == 1) {
      FIs64 = false;
      FShOff = LoadLE(h + 0x20, 4);
      FShEntSize = LoadLE(h + 0x2E, 2);
      FShNum = LoadLE(h + 0x30, 2);
      FShStrNdx = static_cast<uint32_t>(LoadLE(h + 0x32, 2));
    } else if (h[4] == 2 && FFile.Read(0, 64, h)) {
      FIs64 = true;
      FShOff = LoadLE(h + 0x28, 8);
      FShEntSize = LoadLE(h + 0x3A, 2);
      FShNum = LoadLE(h + 0x3C, 2);
      FShStrNdx = static_cast<uint32_t>(LoadLE(h + 0x3E, 2));
    } else {
      return false;
    }
    // Without a section table there is nothing to search. The minimum entry size also keeps the
    // division below from dividing by zero.
    if (FShOff == 0 || FShEntSize < (FIs64 ? 64u : 40u)) return false;
    // Extended numbering: the real counts sit in section header 0.
    SectionHeader first;
    if (!Header(0, first)) return false;
    if (FShNum == 0) FShNum = first.Size;
    if (FShStrNdx == 0xFFFF) FShStrNdx = first.Link;
    // Bounds the loop in Section by what the file could hold: 6400 bytes with 64-byte entries
    // allow at most 100 headers, whatever count is claimed.
    return FShNum <= FFile.Size() / FShEntSize;
  }

  bool Header(uint64_t index, SectionHeader& out) {
    unsigned char s[64];
    if (!FFile.Read(FShOff + index * FShEntSize, FIs64 ? 64 : 40, s)) return false;
    out.Name = static_cast<uint32_t>(LoadLE(s, 4));
    out.Type = static_cast<uint32_t>(LoadLE(s + 4, 4));
    // Flags, address and offset are 8 bytes wide in the 64-bit form and 4 in the 32-bit one, so
    // the positions part from here on.
    out.Flags = FIs64 ? LoadLE(s + 8, 8) : LoadLE(s + 8, 4);
    out.Offset = FIs64 ? LoadLE(s + 24, 8) : LoadLE(s + 16, 4);
    out.Size = FIs64 ? LoadLE(s + 32, 8) : LoadLE(s + 20, 4);
    out.Link = static_cast<uint32_t>(FIs64 ? LoadLE(s + 40, 4) : LoadLE(s + 24, 4));
    return true;
  }

  std::optional<std::string> Section(const std::string& name, uint64_t* flags) {
    SectionHeader names;
    std::string table;
    if (FShStrNdx >= FShNum || !Header(FShStrNdx, names) || names.Size > kMaxNameTableSize ||
        !FFile.Read(names.Offset, names.Size, table)) {
      return std::nullopt;
    }
    // Entry 0 is reserved and names no section.
    for (uint64_t i = 1; i < FShNum; ++i) {
      SectionHeader sh;
      if (!Header(i, sh)) return std::nullopt;
      // The bound keeps the name inside the table; a last name lacking its zero still ends at the
      // terminator std::string keeps after its data.
      if (sh.Name >= table.size() || std::strcmp(table.c_str() + sh.Name, name.c_str()) != 0) {
        continue;
      }
      std::string data;
      // The first section of that name decides: if it has no bytes in the file, is too large or
      // cannot be read, the search ends without trying a later one.
      if (sh.Type == SHT_NOBITS || sh.Size > kMaxSectionSize ||
          !FFile.Read(sh.Offset, sh.Size, data)) {
        return std::nullopt;
      }
      if (flags) *flags = sh.Flags;
      return data;
    }
    return std::nullopt;
  }

 private:
  FileReader FFile;
  bool FIs64 = false;
  uint64_t FShOff = 0;
  uint64_t FShEntSize = 0;
  uint64_t FShNum = 0;
  uint32_t FShStrNdx = 0;
};

// Finds the string value of that name; false when absent or malformed.
bool FindStringValue(const std::string& resource, const std::string& name, std::string& value) {
  size_t pos = kStringsOffset;
  while (pos < resource.size()) {
    const size_t nameEnd = resource.find('\0', pos);
    // An empty name is the closing mark, so an empty name can't be stored; an empty value can.
    // With duplicate names the first one wins.
    if (nameEnd == std::string::npos || nameEnd == pos) return false;
    const size_t valueEnd = resource.find('\0', nameEnd + 1);
    if (valueEnd == std::string::npos) return false;
    if (SameText(resource.substr(pos, nameEnd - pos), name)) {
      value = resource.substr(nameEnd + 1, valueEnd - nameEnd - 1);
      return true;
    }
    pos = valueEnd + 1;
  }
  return false;
}

}  // namespace

// Takes one to four numbers and leaves the missing ones zero: "1.2" gives 1, 2, 0, 0. Refused are
// "", "1.", a fifth part and numbers above 65535; parts is then left as it was.
bool ParseVersionNumber(const std::string& text, uint16_t (&parts)[4]) {
  uint16_t result[4] = {0, 0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    size_t digits = 0;
    uint32_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      value = value * 10 + static_cast<uint32_t>(text[pos++] - '0');
      // The digit limit also refuses long runs of leading zeros, such as "000001".
      if (++digits > 5 || value > 0xFFFF) return false;
    }
    if (digits == 0) return false;
    result[i] = static_cast<uint16_t>(value);
    if (pos == text.size()) break;
    if (text[pos] != '.' || i == 3) return false;
    ++pos;
  }
  std::copy(result, result + 4, parts);
  return true;
}

std::string BuildVersionResource(const std::string& version, uint32_t fileType,
                                 const std::vector<std::pair<std::string, std::string>>& strings) {
  uint16_t v[4];
  if (!ParseVersionNumber(version, v)) throw EConvertError("Invalid version number: " + version);
  const uint32_t ms = (static_cast<uint32_t>(v[0]) << 16) | v[1];
  const uint32_t ls = (static_cast<uint32_t>(v[2]) << 16) | v[3];
  std::string out;
  StoreLE(out, 0, 4);  // total size, set below
  // These 13 words must fill exactly sizeof(VS_FIXEDFILEINFO), or the translation and strings
  // would miss their offsets. The version pair is stored twice.
  for (uint32_t word : {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, ms, ls, ms, ls, VS_FFI_FILEFLAGSMASK,
                        0u, 0u, fileType, 0u, 0u, 0u}) {
    StoreLE(out, word, 4);
  }
  StoreLE(out, kVersionLanguage, 2);
  StoreLE(out, kVersionCodePage, 2);
  for (const auto& [name, value] : strings) {
    // An empty name would read as the end of the list, and a zero inside a name or value would
    // shift every pair after it.
    if (name.empty() || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      throw EConvertError("Invalid version string value: " + name);
    }
    out += name + '\0' + value + '\0';
  }
  out += '\0';
  std::string size;
  // The size counts its own 4 bytes and the closing zero: without strings it is 4 + 52 + 4 + 1 =
  // 61.
  StoreLE(size, out.size(), 4);
  out.replace(0, 4, size);
  return out;
}

// flags may be null and is written only when the section is found and read.
std::optional<std::string> ReadElfSection(const std::string& path, const std::string& name,
                                          uint64_t* flags) noexcept {
  try {
    ElfReader elf(path);
    if (!elf.Open()) return std::nullopt;
    return elf.Section(name, flags);
  } catch (...) {
    return std::nullopt;  // allocation failure: treated as unreadable
  }
}

std::string ReadVersionResource(const std::string& path) noexcept {
  try {
    const std::optional<std::string> section =
        ReadElfSection(path.empty() ? "/proc/self/exe" : path, kVersionSectionName);
    if (!section || section->size() < 4) return {};
    const uint64_t size = LoadLE(reinterpret_cast<const unsigned char*>(section->data()), 4);
    // Bytes after the stored size are cut off: 61 in a section of 64 returns 61. As little as 4
    // bytes can pass, so VerQueryValue checks lengths again.
    if (size < 4 || size > section->size()) return {};
    return section->substr(0, size);
  } catch (...) {
    return {};  // allocation failure: treated as no resource
  }
}

// Answers three forms of subBlock: the root for the raw fixed info, the translation for its 4 raw
// bytes, and a string name under its language block. value is left unchanged when the result is
// false.
bool VerQueryValue(const std::string& resource, const std::string& subBlock, std::string& value) {
  if (subBlock == "\\") {
    if (resource.size() < kTranslationOffset) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(resource.data()) + kFixedOffset;
    if (LoadLE(p, 4) != VS_FFI_SIGNATURE) return false;
    value = resource.substr(kFixedOffset, sizeof(VS_FIXEDFILEINFO));
    return true;
  }
  if (resource.size() < kStringsOffset) return false;
  if (SameText(subBlock, "\\VarFileInfo\\Translation")) {
    value = resource.substr(kTranslationOffset, 4);
    return true;
  }
  const std::string prefix = "\\StringFileInfo\\";
  if (subBlock.size() <= prefix.size() || !SameText(subBlock.substr(0, prefix.size()), prefix)) {
    return false;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(resource.data()) + kTranslationOffset;
  char block[16];
  // The block name must match the stored pair: language 0x0409 with code page 0x04b0 gives
  // "040904b0\", 9 characters, and what follows them is the string's name.
  std::snprintf(block, sizeof block, "%04x%04x\\", static_cast<unsigned>(LoadLE(t, 2)),
                static_cast<unsigned>(LoadLE(t + 2, 2)));
  const std::string rest = subBlock.substr(prefix.size());
  if (rest.size() <= 9 || !SameText(rest.substr(0, 9), block)) return false;
  return FindStringValue(resource, rest.substr(9), value);
}

}  // namespace platform

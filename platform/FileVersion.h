// The version resource of a program or library file. Every file the build
// makes carries one in its ELF section ".fileversion" (put there by the
// build's stamp_version() or by the verstamp tool); this unit reads it without
// running the file, builds it, and looks values up in it.
//
// Layout of the resource (all numbers little-endian):
//   uint32  total size of the resource in bytes, this field included
//   13 x uint32  the fixed block, VS_FIXEDFILEINFO below
//   uint16  language (0x0419), uint16 code page (1251): the one translation
//   "name\0value\0" pairs, ended by an empty name ("\0")
// The section may be longer than the resource (padding); the size field rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The ELF section that holds a file's version resource.
inline constexpr const char* kVersionSectionName = ".fileversion";

inline constexpr uint32_t VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr uint32_t VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr uint32_t VS_FFI_FILEFLAGSMASK = 0x3F;
// File types of the fixed block.
inline constexpr uint32_t VFT_UNKNOWN = 0;
inline constexpr uint32_t VFT_APP = 1;
inline constexpr uint32_t VFT_DLL = 2;
inline constexpr uint32_t VFT_STATIC_LIB = 7;
// The translation every resource of ours carries: Russian, code page 1251.
inline constexpr uint16_t kVersionLanguage = 0x0419;
inline constexpr uint16_t kVersionCodePage = 1251;

// The fixed block of a version resource; the version words hold two 16-bit
// numbers each (MS = major.minor, LS = release.build).
struct VS_FIXEDFILEINFO {
  uint32_t dwSignature;
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Reads "a", "a.b", "a.b.c" or "a.b.c.d" (decimal numbers 0..65535, missing
// ones 0) into parts; false for anything else.
bool ParseVersionNumber(const std::string& text, uint16_t (&parts)[4]);

// A version resource for the version text (as ParseVersionNumber reads it)
// and file type, with the string values in the given order. Fails with
// EConvertError for a bad version, an empty name or a text holding NUL.
std::string BuildVersionResource(const std::string& version, uint32_t fileType,
                                 const std::vector<std::pair<std::string, std::string>>& strings);

// Flag of a section that is loaded into memory with the program (SHF_ALLOC).
inline constexpr uint64_t kElfSectionAlloc = 0x2;

// The contents of the named section of an ELF file (32- or 64-bit,
// little-endian), and its sh_flags in *flags when given; nullopt when the
// file cannot be read, is not such an ELF file, lacks the section or the
// section occupies no file space. Never throws; never runs the file.
std::optional<std::string> ReadElfSection(const std::string& path, const std::string& name,
                                          uint64_t* flags = nullptr) noexcept;

// The version resource of a file, "" for the running program; empty when the
// file has none, is not ELF or cannot be read. Never throws.
std::string ReadVersionResource(const std::string& path) noexcept;

// Looks a value up in a version resource, as the Windows call of that name:
// "\" gives the 52 bytes of the fixed block (only when its signature is
// right), "\VarFileInfo\Translation" the 4 bytes of the translation,
// "\StringFileInfo\<llllcccc>\<name>" the text of a string value, where
// llllcccc is the translation in hexadecimal; names compare without regard
// to case. False when the value is absent or the resource is malformed.
bool VerQueryValue(const std::string& resource, const std::string& subBlock, std::string& value);

}  // namespace platform

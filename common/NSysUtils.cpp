/*
 * Reads version numbers and strings out of a program file's version resource, and converts
 * date-times to and from their wire text. Init loads the resource bytes into the record and the
 * getters parse them afresh on each call, so a getter shows the file of the latest Init. The date
 * functions pick the parts to write by value and the parts to read by text length.
 */
#include "common/NSysUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/NStringUtils.h"

namespace {

// The number in the characters from (counting from 1) of the given count.
int Field(const std::string& text, size_t from, size_t count = std::string::npos) {
  // substr throws when from lies beyond the text, so callers check the length first.
  return platform::StrToInt(text.substr(from - 1, count));
}

}  // namespace

void TFileVersionInfo::Init(const std::string& AFileName) {
  FInfo = platform::ReadVersionResource(AFileName);
  // IsEmpty goes by FInfo; FSize is only kept in step with it here.
  FSize = static_cast<int32_t>(FInfo.size());
}

bool TFileVersionInfo::IsEmpty() const { return FInfo.empty(); }

bool TFileVersionInfo::GetFixedInfo(platform::VS_FIXEDFILEINFO& FileInfo) const {
  std::string block;
  if (IsEmpty() || !platform::VerQueryValue(FInfo, "\\", block)) return false;
  uint32_t words[13];
  for (size_t i = 0; i < 13; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(block.data()) + 4 * i;
    // The words are put together from little-endian bytes, so neither the alignment of block nor
    // the host's byte order matters. The cast keeps a top byte of 0x80 or more out of the sign bit
    // of an int.
    words[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  // The copy relies on the structure being exactly these 13 words without padding.
  static_assert(sizeof words == sizeof FileInfo);
  std::memcpy(&FileInfo, words, sizeof FileInfo);
  return true;
}

std::string TFileVersionInfo::ToStr(uint32_t AVersion) {
  // 0x00020005 gives "2.5".
  return std::to_string(AVersion >> 16) + "." + std::to_string(AVersion & 0xFFFF);
}

std::string TFileVersionInfo::GetVerStr(bool AMinorInfo) const {
  platform::VS_FIXEDFILEINFO info;
  if (!GetFixedInfo(info)) return "";
  std::string text = ToStr(info.dwFileVersionMS);
  if (AMinorInfo) text += "." + ToStr(info.dwFileVersionLS);
  return text;
}

std::string TFileVersionInfo::GetFileVerStr(const std::string& AFileName, bool AMinorInfo) {
  Init(AFileName);
  return GetVerStr(AMinorInfo);
}

std::string TFileVersionInfo::GetExeVerStr(bool AMinorInfo) {
  return GetFileVerStr("", AMinorInfo);
}

std::string TFileVersionInfo::GetStringInfo(const std::string& AName) const {
  std::string translation;
  if (IsEmpty() || !platform::VerQueryValue(FInfo, "\\VarFileInfo\\Translation", translation) ||
      translation.size() < 4) {
    return "";
  }
  const auto* t = reinterpret_cast<const unsigned char*>(translation.data());
  char block[32];
  // The block is named by two little-endian words in hex: the bytes 09 04 E4 04 give
  // "\StringFileInfo\040904e4\". That is 25 characters, which fit the buffer.
  std::snprintf(block, sizeof block, "\\StringFileInfo\\%.4x%.4x\\", t[0] | (t[1] << 8),
                t[2] | (t[3] << 8));
  std::string value;
  if (!platform::VerQueryValue(FInfo, block + AName, value)) return "";
  return Trim(value);
}

std::string GetFileVerStr(const std::string& AFileName, bool AMinorInfo) {
  return TFileVersionInfo().GetFileVerStr(AFileName, AMinorInfo);
}

std::string GetExeVerStr(bool AMinorInfo) { return TFileVersionInfo().GetExeVerStr(AMinorInfo); }

std::string DateTimeToISOText(platform::TDateTime value) {
  if (value == 0) return "";
  const platform::TDateTimeParts p = platform::DecodeDateTime(value);
  char date[16] = "";
  char time[16] = "";
  // 1899-12-30 is day zero of TDateTime, the date a bare time of day carries.
  if (p.Year != 1899 || p.Month != 12 || p.Day != 30) {
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  }
  if (p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.MSec != 0) {
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", p.Hour, p.Minute, p.Second, p.MSec);
  }
  std::string text = date;
  if (*date && *time) text += "T";
  return text + time;
}

platform::TDateTime ISOTextToDateTime(const std::string& text) {
  std::string s = text;
  // "2024-03-05T10:20:30.1234567" has 27 characters and keeps ".123". Whatever follows the third
  // digit, a zone suffix included, is dropped unread.
  if (s.size() >= 24 && s.size() <= 29) s.resize(23);
  switch (s.size()) {
    case 0:
      return platform::ZeroDateTime;
    case 10:
      return platform::EncodeDate(Field(s, 1, 4), Field(s, 6, 2), Field(s, 9, 2));
    case 12:
      return platform::EncodeTime(Field(s, 1, 2), Field(s, 4, 2), Field(s, 7, 2), Field(s, 10));
    case 21:
    case 22:
    case 23:
      return platform::ComposeDateTime(
          platform::EncodeDate(Field(s, 1, 4), Field(s, 6, 2), Field(s, 9, 2)),
          platform::EncodeTime(Field(s, 12, 2), Field(s, 15, 2), Field(s, 18, 2), Field(s, 21)));
    default:
      // The message quotes text, the input before any cutting.
      throw platform::EConvertError("Can not convert string to TDateTime: " + text);
  }
}

bool IsDeveloperMode() {
  // getenv gives null for an unset variable, which strcmp must not receive.
  const char* value = std::getenv("developer");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

int32_t VarToIntDef(const platform::Variant& value, int32_t def) {
  return value.IsNull() ? def : value.ToInt();
}

// System helpers: the version resource of program files, the wire text of
// dates and times, variant-to-integer with a default, the developer switch.
#pragma once

#include <cstdint>
#include <string>

#include "platform/DateTime.h"
#include "platform/FileVersion.h"
#include "platform/Variant.h"

// The version resource of one file, read without running it. Never fails: a
// file without a resource (or one that cannot be read) gives empty results.
struct TFileVersionInfo {
  int32_t FSize = 0;  // size of the resource in bytes; 0 when there is none
  std::string FInfo;  // the resource's bytes; empty when there is none

  // Reads the resource of the file, of the running program when AFileName is "".
  void Init(const std::string& AFileName);
  // True when no resource is held.
  bool IsEmpty() const;
  // Copies the fixed block; false when the record is empty or has no valid block.
  bool GetFixedInfo(platform::VS_FIXEDFILEINFO& FileInfo) const;
  // The two 16-bit halves of a version word as "high.low".
  static std::string ToStr(uint32_t AVersion);
  // "major.minor" of the file version, with ".release.build" when
  // AMinorInfo; "" when there is no fixed block.
  std::string GetVerStr(bool AMinorInfo) const;
  // Init on the file, then GetVerStr.
  std::string GetFileVerStr(const std::string& AFileName, bool AMinorInfo);
  // Init on the running program, then GetVerStr.
  std::string GetExeVerStr(bool AMinorInfo);
  // The string value of the first translation's block, trimmed of blanks;
  // "" when the record is empty, has no translation or lacks the value.
  std::string GetStringInfo(const std::string& AName) const;
};

// TFileVersionInfo().GetFileVerStr(AFileName, AMinorInfo).
std::string GetFileVerStr(const std::string& AFileName, bool AMinorInfo);

// TFileVersionInfo().GetExeVerStr(AMinorInfo): the running program's version.
std::string GetExeVerStr(bool AMinorInfo);

// The wire text of a date-time: "YYYY-MM-DD" for the date, "HH:MM:SS.ZZZ"
// for the time, joined by "T". A zero date part (1899-12-30) writes the time
// alone, a time of 00:00:00.000 the date alone, zero gives "".
std::string DateTimeToISOText(platform::TDateTime value);

// Reads the wire text by its length: 0 → zero, 10 → date, 12 → time,
// 21 to 23 → date and time (the digits after the point are whole
// milliseconds), 24 to 29 → cut to 23 first. Other lengths fail with
// EConvertError "Can not convert string to TDateTime: <text>"; fields that
// are no numbers or form no valid date or time fail with EConvertError.
platform::TDateTime ISOTextToDateTime(const std::string& text);

// True exactly when the environment variable "developer" is "1".
bool IsDeveloperMode();

// def when the value is Null, else the value as an integer (EConvertError
// for text that is not an integer).
int32_t VarToIntDef(const platform::Variant& value, int32_t def = 0);

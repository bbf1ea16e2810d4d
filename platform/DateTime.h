// TDateTime: a point in local time as a double, the whole days since
// 1899-12-30 plus the time of day as a fraction of a day. Negative values
// count days before 1899-12-30; their fraction still reads as a positive time
// of day (-1.25 is 1899-12-29 06:00). Conversions to and from system time go
// through the local time zone of the process.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace platform {

using TDateTime = double;

// The zero date-time, 1899-12-30 00:00:00.000.
inline constexpr TDateTime ZeroDateTime = 0.0;

// A date-time broken into its fields; Month and Day count from 1.
struct TDateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int MSec = 0;
};

// The date (time part zero); fails with EConvertError "Invalid argument to
// date encode" unless 1 <= year <= 9999 and month and day form a real date.
TDateTime EncodeDate(int year, int month, int day);

// The time of day (date part zero); fails with EConvertError "Invalid
// argument to time encode" unless hour < 24, min < 60, sec < 60, msec < 1000.
TDateTime EncodeTime(int hour, int min, int sec, int msec);

// Joins a date and a time of day, honouring the sign convention of dates
// before 1899-12-30.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Breaks a value into fields, the time rounded to the nearest millisecond
// (a time that rounds up to 24:00 moves to the next day). Fails with
// EConvertError "Invalid date" when the value is not finite or lies outside
// the years 1 to 9999.
TDateTimeParts DecodeDateTime(TDateTime value);

// DecodeDateTime's date fields.
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// DecodeDateTime's time fields.
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

// The value of fields that EncodeDate and EncodeTime accept; fails as they do.
TDateTime EncodeDateTime(const TDateTimeParts& parts);

// The whole-day part of the value (truncated toward zero).
TDateTime DateOf(TDateTime value);

// The time of day of the value, 0 <= result < 1.
TDateTime TimeOf(TDateTime value);

// The current local date and time, to the millisecond.
TDateTime Now();

// Local time of a system time, to the millisecond (sub-millisecond parts are
// dropped); fails with EConvertError when the time cannot be represented.
TDateTime FromSystemClock(std::chrono::system_clock::time_point time);

// The system time that the local date-time denotes (mktime decides for
// times that daylight saving makes ambiguous or skips).
std::chrono::system_clock::time_point ToSystemClock(TDateTime value);

// Local time of seconds since the Unix epoch.
TDateTime FromTimeT(std::time_t time);

// Seconds since the Unix epoch of the local date-time, milliseconds dropped.
std::time_t ToTimeT(TDateTime value);

// Local time of a file time stamp (struct stat's st_mtim), to the
// millisecond; the nanoseconds below a millisecond are dropped.
TDateTime FromFileTime(const timespec& time);

// The file time stamp of the local date-time, with millisecond precision.
timespec ToFileTime(TDateTime value);

// Formats the value. Recognised: yyyy, yy, mm/m (month, or minutes directly
// after an hour), dd/d, hh/h, nn/n, ss/s, zzz/z, "/" (the date separator "."),
// ":" and text quoted in '...' or "..." (copied without the quotes); any
// other character is copied. "dd.mm.yyyy hh:nn:ss" gives "15.12.2026 07:30:05".
std::string FormatDateTime(const std::string& format, TDateTime value);

// The process's text form of a value: "dd.mm.yyyy", followed by " hh:nn:ss"
// when the time of day is not zero.
std::string DateTimeToStr(TDateTime value);

// Reads "dd.mm.yyyy", "dd.mm.yyyy hh:nn[:ss]" or "hh:nn[:ss]" (blanks around
// the text ignored); fails with EConvertError "'<text>' is not a valid date
// and time" for anything else or an impossible date or time.
TDateTime StrToDateTime(const std::string& text);

}  // namespace platform

#include "platform/DateTime.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/Exceptions.h"

namespace platform {
namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Day numbers (days since 1899-12-30) of 0001-01-01 and 9999-12-31.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;
// 1970-01-01 as a day number.
constexpr int64_t kUnixEpochDay = 25569;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1899-12-30 of a date of the proleptic Gregorian calendar.
int64_t DayNumber(int year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468 + kUnixEpochDay;
}

// The calendar date of a day number (inverse of DayNumber).
void CivilDate(int64_t dayNumber, int& year, int& month, int& day) {
  const int64_t z = dayNumber - kUnixEpochDay + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

TDateTime FromTm(const std::tm& tm, int msec) {
  return ComposeDateTime(EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                         EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, msec));
}

// mktime of the local date-time; the milliseconds go to msec.
std::time_t LocalToTimeT(TDateTime value, int& msec) {
  const TDateTimeParts p = DecodeDateTime(value);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  tm.tm_isdst = -1;
  msec = p.MSec;
  return std::mktime(&tm);
}

std::string Digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return static_cast<TDateTime>(DayNumber(year, month, day));
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000) {
    throw EConvertError("Invalid argument to time encode");
  }
  const int64_t ms = ((hour * 60LL + min) * 60 + sec) * 1000 + msec;
  return static_cast<double>(ms) / kMSecsPerDay;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  return date < 0 ? date - time : date + time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid date");
  const double dayPart = std::trunc(value);
  if (dayPart < kMinDay || dayPart > kMaxDay) throw EConvertError("Invalid date");
  int64_t day = static_cast<int64_t>(dayPart);
  int64_t ms = std::llround(std::fabs(value - dayPart) * kMSecsPerDay);
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    day += value < 0 ? -1 : 1;
    if (day < kMinDay || day > kMaxDay) throw EConvertError("Invalid date");
  }
  TDateTimeParts p;
  CivilDate(day, p.Year, p.Month, p.Day);
  p.MSec = static_cast<int>(ms % 1000);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Hour = static_cast<int>(ms / 3600000);
  return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TDateTimeParts p = DecodeDateTime(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  const TDateTimeParts p = DecodeDateTime(value);
  hour = p.Hour;
  min = p.Minute;
  sec = p.Second;
  msec = p.MSec;
}

TDateTime EncodeDateTime(const TDateTimeParts& parts) {
  return ComposeDateTime(EncodeDate(parts.Year, parts.Month, parts.Day),
                         EncodeTime(parts.Hour, parts.Minute, parts.Second, parts.MSec));
}

TDateTime DateOf(TDateTime value) { return std::trunc(value); }

TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

TDateTime Now() { return FromSystemClock(std::chrono::system_clock::now()); }

TDateTime FromSystemClock(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time.time_since_epoch()).count();
  const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) throw EConvertError("Invalid date");
  return FromTm(tm, static_cast<int>(ms - seconds * 1000));
}

std::chrono::system_clock::time_point ToSystemClock(TDateTime value) {
  int msec = 0;
  const std::time_t t = LocalToTimeT(value, msec);
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(msec);
}

TDateTime FromTimeT(std::time_t time) {
  return FromSystemClock(std::chrono::system_clock::from_time_t(time));
}

std::time_t ToTimeT(TDateTime value) {
  int msec = 0;
  return LocalToTimeT(value, msec);
}

TDateTime FromFileTime(const timespec& time) {
  using namespace std::chrono;
  const auto since = seconds(time.tv_sec) + duration_cast<milliseconds>(nanoseconds(time.tv_nsec));
  return FromSystemClock(system_clock::time_point(duration_cast<system_clock::duration>(since)));
}

timespec ToFileTime(TDateTime value) {
  int msec = 0;
  timespec ts{};
  ts.tv_sec = LocalToTimeT(value, msec);
  ts.tv_nsec = static_cast<long>(msec) * 1000000L;
  return ts;
}

std::string FormatDateTime(const std::string& format, TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  std::string out;
  char lastToken = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      const size_t end = close == std::string::npos ? format.size() : close;
      out.append(format, i + 1, end - i - 1);
      i = end == format.size() ? end : end + 1;
      continue;
    }
    const char token = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t count = 1;
    while (i + count < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + count])) == token) {
      ++count;
    }
    const int width = count >= 2 ? 2 : 1;
    switch (token) {
      case 'y':
        out += count >= 3 ? Digits(p.Year, 4) : Digits(p.Year % 100, 2);
        break;
      case 'm':
        out += Digits(lastToken == 'h' ? p.Minute : p.Month, width);
        break;
      case 'd':
        out += Digits(p.Day, width);
        break;
      case 'h':
        out += Digits(p.Hour, width);
        break;
      case 'n':
        out += Digits(p.Minute, width);
        break;
      case 's':
        out += Digits(p.Second, width);
        break;
      case 'z':
        out += Digits(p.MSec, count >= 3 ? 3 : 1);
        break;
      case '/':
        out.append(count, '.');
        break;
      default:
        out.append(count, c);
        break;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) lastToken = token;
    i += count;
  }
  return out;
}

std::string DateTimeToStr(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  const bool hasTime = p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.MSec != 0;
  return FormatDateTime(hasTime ? "dd.mm.yyyy hh:nn:ss" : "dd.mm.yyyy", value);
}

namespace {

// Reads count..maxCount unsigned numbers separated by sep; false on anything else.
bool ReadFields(std::string_view text, char sep, int minCount, int maxCount, int* fields) {
  int n = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 5) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || n == maxCount) return false;
    fields[n++] = value;
    if (i == text.size()) return n >= minCount;
    if (text[i] != sep) return false;
    ++i;
  }
}

}  // namespace

TDateTime StrToDateTime(const std::string& text) {
  const EConvertError error("'" + text + "' is not a valid date and time");
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  if (first == std::string::npos) throw error;
  const std::string_view s = std::string_view(text).substr(first, last - first + 1);
  const size_t blank = s.find(' ');
  const std::string_view datePart = blank == std::string_view::npos ? s : s.substr(0, blank);
  const std::string_view timePart = blank == std::string_view::npos
                                        ? std::string_view()
                                        : s.substr(s.find_first_not_of(' ', blank));
  int d[3] = {0, 0, 0};
  int t[3] = {0, 0, 0};
  const bool dateOnly = blank == std::string_view::npos && ReadFields(datePart, '.', 3, 3, d);
  const bool timeOnly =
      !dateOnly && blank == std::string_view::npos && ReadFields(datePart, ':', 2, 3, t);
  const bool both = blank != std::string_view::npos && ReadFields(datePart, '.', 3, 3, d) &&
                    ReadFields(timePart, ':', 2, 3, t);
  try {
    if (dateOnly) return EncodeDate(d[2], d[1], d[0]);
    if (timeOnly) return EncodeTime(t[0], t[1], t[2], 0);
    if (both) return ComposeDateTime(EncodeDate(d[2], d[1], d[0]), EncodeTime(t[0], t[1], t[2], 0));
  } catch (const EConvertError&) {
    throw error;
  }
  throw error;
}

}  // namespace platform

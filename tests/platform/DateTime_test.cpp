/*
 * Checks dates and times held as a floating-point count of days, with the time of day as the
 * fraction. Fields are encoded to such a value and decoded again, and the same values then pass
 * through text, time_t, file times and the system clock. The table of fixed day numbers anchors
 * the encoder, so other tests can build their expected values with EncodeDate and EncodeTime.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "platform/Exceptions.h"

namespace platform {
namespace {

struct DayCase {
  int Year, Month, Day;
  double Value;
};

TEST(DateTimeTest, EncodeDateCountsDaysFrom18991230) {
  // 1900 has no February 29: January 1 is day 2, so March 1 is 2 + 31 + 28 = 61. The rows for
  // years 1 and 9999 are the two ends of the calendar.
  const DayCase cases[] = {
      {1899, 12, 30, 0},       {1899, 12, 29, -1},    {1900, 1, 1, 2},      {1900, 3, 1, 61},
      {2000, 1, 1, 36526},     {2000, 2, 29, 36585},  {2022, 4, 22, 44673}, {1, 1, 1, -693593},
      {9999, 12, 31, 2958465}, {1600, 3, 1, -109511},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
    EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day), c.Value);
    int y, m, d;
    DecodeDate(c.Value, y, m, d);
    EXPECT_EQ(y, c.Year);
    EXPECT_EQ(m, c.Month);
    EXPECT_EQ(d, c.Day);
  }
}

TEST(DateTimeTest, EveryDayOfFourHundredYearsRoundTrips) {
  int y = 0, m = 0, d = 0;
  // The range runs from February 1700 to November 2099, crossing 1800 and 1900, which have no leap
  // day, and 2000, which has one.
  for (int day = -73000; day < 73000; ++day) {
    DecodeDate(day, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), day) << y << "-" << m << "-" << d;
  }
}

TEST(DateTimeTest, InvalidFieldsFailToEncode) {
  const int dates[][3] = {{2023, 2, 29}, {2100, 2, 29}, {2020, 4, 31}, {2020, 13, 1},
                          {2020, 0, 1},  {2020, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& d : dates) {
    EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError) << d[0] << "-" << d[1] << "-" << d[2];
  }
  EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
  const int times[][4] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : times) EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError);
  try {
    EncodeDate(2023, 2, 29);
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Invalid argument to date encode");
  }
}

TEST(DateTimeTest, TimeDecodesToTheMillisecond) {
  for (int ms : {0, 1, 5, 499, 500, 999}) {
    for (int h : {0, 7, 15, 23}) {
      // Near day 44673 a double steps by about 0.6 microseconds, so the sum can fall just short of
      // the millisecond. Decoding has to round to the nearest one, or 999 could come back as 998.
      const TDateTime value = EncodeDate(2022, 4, 22) + EncodeTime(h, 59, 59, ms);
      const TDateTimeParts p = DecodeDateTime(value);
      EXPECT_EQ(p.Hour, h);
      EXPECT_EQ(p.Minute, 59);
      EXPECT_EQ(p.Second, 59);
      EXPECT_EQ(p.MSec, ms);
      EXPECT_EQ(p.Day, 22);
    }
  }
}

TEST(DateTimeTest, TimeThatRoundsToMidnightMovesToTheNextDay) {
  // This is 8.64 microseconds short of midnight. Rounded to milliseconds it is a full day, which
  // must carry into day, month and year instead of giving hour 24.
  const TDateTimeParts p = DecodeDateTime(EncodeDate(2022, 12, 31) + 0.9999999999);
  EXPECT_EQ(p.Year, 2023);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 0);
  EXPECT_EQ(p.MSec, 0);
}

TEST(DateTimeTest, NegativeValuesKeepAPositiveTimeOfDay) {
  // The sign belongs to the whole days: -1.25 is day -1 plus a quarter day forward, 06:00 on
  // December 29.
  const TDateTimeParts p = DecodeDateTime(-1.25);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 6);
  // Before day 0 the time has to be subtracted from the date; a plain sum would give -0.75, which
  // is 18:00 on day 0.
  const TDateTime composed = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  EXPECT_DOUBLE_EQ(composed, -1.25);
  EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
  EXPECT_DOUBLE_EQ(DateOf(-1.25), -1);
}

TEST(DateTimeTest, ValuesOutsideTheCalendarFailToDecode) {
  // The two finite values lie one day beyond the last and the first valid day.
  for (double v : {std::nan(""), double{INFINITY}, 2958466.0, -693594.0}) {
    EXPECT_THROW(DecodeDateTime(v), EConvertError) << v;
  }
}

TEST(DateTimeTest, FormatDateTime) {
  // Month 12 and minute 30 differ, so the "hh:mm" case shows that mm after an hour means minutes.
  const TDateTime v = EncodeDate(2026, 12, 15) + EncodeTime(7, 30, 5, 42);
  const struct {
    const char* Format;
    const char* Expected;
  } cases[] = {
      {"dd.mm.yyyy hh:nn:ss", "15.12.2026 07:30:05"},
      {"yyyy-mm-dd'T'hh:nn:ss.zzz", "2026-12-15T07:30:05.042"},
      {"d/m/yy h:n:s.z", "15.12.26 7:30:5.42"},
      {"hh:mm", "07:30"},
      {"\"day\" d", "day 15"},
      {"YYYY", "2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.Format, v), c.Expected) << c.Format;
  EXPECT_EQ(FormatDateTime("d.m.yyyy", EncodeDate(2026, 1, 5)), "5.1.2026");
}

TEST(DateTimeTest, DateTimeToStrOmitsAZeroTime) {
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 12, 15)), "15.12.2026");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 12, 15) + EncodeTime(0, 0, 1, 0)),
            "15.12.2026 00:00:01");
  EXPECT_EQ(DateTimeToStr(0), "30.12.1899");
}

TEST(DateTimeTest, StrToDateTime) {
  EXPECT_EQ(StrToDateTime("15.12.2026"), EncodeDate(2026, 12, 15));
  EXPECT_DOUBLE_EQ(StrToDateTime(" 15.12.2026 07:30:05 "),
                   EncodeDate(2026, 12, 15) + EncodeTime(7, 30, 5, 0));
  EXPECT_DOUBLE_EQ(StrToDateTime("7:30"), EncodeTime(7, 30, 0, 0));
  for (const char* bad :
       {"", "15.12", "31.02.2026", "15.12.2026 25:00", "15-12-2026", "15.12.2026x", "7:30:00:00"}) {
    try {
      StrToDateTime(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, std::string("'") + bad + "' is not a valid date and time");
    }
  }
}

// The conversions must agree with the C library's view of local time.
TEST(DateTimeTest, TimeTAgreesWithLocaltime) {
  // The list includes a time before 1970 and one beyond the range of a signed 32-bit time_t.
  for (std::time_t t :
       {std::time_t{0}, std::time_t{-86400 * 365 * 10 - 17}, std::time_t{1650640344},
        std::time_t{2208988800LL + 12345}, std::time(nullptr)}) {
    std::tm tm{};
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    const TDateTimeParts p = DecodeDateTime(FromTimeT(t));
    EXPECT_EQ(p.Year, tm.tm_year + 1900) << t;
    EXPECT_EQ(p.Month, tm.tm_mon + 1) << t;
    EXPECT_EQ(p.Day, tm.tm_mday) << t;
    EXPECT_EQ(p.Hour, tm.tm_hour) << t;
    EXPECT_EQ(p.Minute, tm.tm_min) << t;
    EXPECT_EQ(p.Second, tm.tm_sec) << t;
    EXPECT_EQ(ToTimeT(FromTimeT(t)), t);
  }
}

TEST(DateTimeTest, FileTimesKeepMilliseconds) {
  // The nanoseconds are cut to whole milliseconds, not rounded: 123999999 gives 123, not 124.
  const timespec stamp{1650640344, 123999999};
  const TDateTime v = FromFileTime(stamp);
  EXPECT_EQ(DecodeDateTime(v).MSec, 123);
  const timespec back = ToFileTime(v);
  EXPECT_EQ(back.tv_sec, stamp.tv_sec);
  EXPECT_EQ(back.tv_nsec, 123000000);
  const auto tp = ToSystemClock(v);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count(),
            1650640344123LL);
  EXPECT_DOUBLE_EQ(FromSystemClock(tp), v);
}

TEST(DateTimeTest, NowIsTheCurrentLocalTime) {
  // Whole seconds, taken first, so this cannot be later than Now().
  const TDateTime before = FromTimeT(std::time(nullptr));
  const TDateTime now = Now();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 5.0 / 86400);
}

}  // namespace
}  // namespace platform

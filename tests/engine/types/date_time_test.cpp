/*
 * Checks the conversions between three forms of a date and time: the platform's floating-point day
 * value, the stored pair of day number and milliseconds, and ISO text. Day number 1 is 0001-01-01,
 * and the platform's day 0 is day number 693594. The calendar tests walk through the whole range
 * up to 9999-12-31, and the failure tests mark where its limits and those of a 32-bit day number
 * lie.
 */
#include "engine/types/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/common/project_errors.h"
#include "tests/engine/common/native_error.h"

namespace mvr {
namespace {

using test::CodeOf;

TEST(DateTimeTest, PlatformValueToStoredPair) {
  struct Case {
    double value;
    std::int32_t date;
    std::int32_t time;
  };
  // The day is the whole part of the value, cut towards zero, plus 693594; the time is the size of
  // the fraction times 86400000. For -1.25 that gives 693594 - 1 = 693593 and 0.25 * 86400000 =
  // 21600000.
  const Case cases[] = {
      {0.5, 693594, 43200000},  // 1899-12-30 12:00
      {0.0, 693594, 0},
      {1.75, 693595, 64800000},
      {-1.25, 693593, 21600000},                // 1899-12-29 06:00: the fraction counts forward
      {-0.25, 693594, 21600000},                // day 0 from either side
      {45351.0, 738945, 0},                     // 2024-02-29
      {-693593.0, 1, 0},                        // 0001-01-01
      {1.0 / 2048, 693594, 42188},              // 42187.5 ms: tie, rounds to even
      {3.0 / 2048, 693594, 126562},             // 126562.5 ms: tie, rounds to even
      {1.0 - std::ldexp(1.0, -40), 693595, 0},  // rounds up to a full day: next midnight
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToStamp(c.value), (TMVRDateTimeStamp{c.date, c.time})) << c.value;
  }
  EXPECT_EQ(DateToDayNumber(0.5), 693594);
  EXPECT_EQ(DateToDayNumber(-1.25), 693593);
  EXPECT_EQ(TimeToMilliseconds(0.5), 43200000);
  // With no day to carry into, a time that rounds up to a full day wraps to 0, where
  // DateTimeToStamp moves on to the next day.
  EXPECT_EQ(TimeToMilliseconds(1.0 - std::ldexp(1.0, -40)), 0);  // midnight, never 86400000
  EXPECT_EQ(DayNumberToDate(693594), 0.0);
  // The subtraction has to be done in double, since the result lies below the 32-bit range.
  EXPECT_EQ(DayNumberToDate(std::numeric_limits<std::int32_t>::min()), -2147483648.0 - 693594);
  EXPECT_EQ(MillisecondsToTime(43200000), 0.5);
  EXPECT_EQ(MillisecondsToTime(86400000), 0.0);
}

TEST(DateTimeTest, PairBackToPlatformValue) {
  for (double value : {0.5, 1.75, -1.25, -2.5, 45351.125, -693593.0, 2958465.999988426}) {
    const double back = StampToDateTime(DateTimeToStamp(value));
    // One millisecond is about 1.16e-8 of a day, so this tolerance forgives floating-point noise
    // but not an error of one millisecond.
    EXPECT_NEAR(back, value, 1e-9) << value;
  }
  // Before day 0 the time is subtracted: 693593 - 693594 = -1, and a quarter day further down is
  // -1.25.
  EXPECT_EQ(StampToDateTime({693593, 21600000}), -1.25);
  EXPECT_EQ(StampToDateTime({693594, 43200000}), 0.5);
}

TEST(DateTimeTest, OutOfRangePlatformValues) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double value : {std::nan(""), inf, -inf, 3e9, -3e9}) {
    EXPECT_EQ(CodeOf([&] { DateToDayNumber(value); }), project_errors::kConversionOutOfRange) << value;
    EXPECT_EQ(CodeOf([&] { DateTimeToStamp(value); }), project_errors::kConversionOutOfRange) << value;
  }
  EXPECT_EQ(CodeOf([] { TimeToMilliseconds(std::nan("")); }), project_errors::kConversionOutOfRange);
  // The highest day number that fits; the next line goes one day further and must raise.
  EXPECT_EQ(DateToDayNumber(2147483647.0 - 693594), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(CodeOf([] { DateToDayNumber(2147483648.0 - 693594); }), project_errors::kConversionOutOfRange);
}

TEST(DateTimeTest, CivilCalendar) {
  struct Case {
    std::int32_t year, month, day, day_number;
  };
  const Case cases[] = {{1, 1, 1, 1},          {1899, 12, 30, 693594}, {1970, 1, 1, 719163},
                        {2000, 2, 29, 730179}, {1900, 3, 1, 693655},   {9999, 12, 31, 3652059}};
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumberOfCivil(c.year, c.month, c.day), c.day_number) << c.year;
  }
  // Every supported day converts to a calendar date and back, one day apart each.
  std::int32_t last_year = 1, last_month = 1, last_day = 0;
  for (std::int32_t n = 1; n <= 3652059; ++n) {
    std::int32_t y, m, d;
    CivilOfDayNumber(n, y, m, d);
    const bool next_day = (y == last_year && m == last_month && d == last_day + 1);
    const bool next_month = (y == last_year && m == last_month + 1 && d == 1);
    const bool next_year = (y == last_year + 1 && m == 1 && d == 1 && last_month == 12);
    // A date may move on by a day, to the first of the next month or from December to 1 January.
    // ASSERT stops at the first bad day, which keeps one mistake from reporting millions of
    // failures.
    ASSERT_TRUE(next_day || next_month || next_year) << n;
    ASSERT_EQ(DayNumberOfCivil(y, m, d), n);
    last_year = y, last_month = m, last_day = d;
  }
}

TEST(DateTimeTest, IsoTextRoundTrips) {
  struct DateCase {
    const char* text;
    std::int32_t day_number;
  };
  for (const DateCase& c : {DateCase{"0001-01-01", 1}, DateCase{"1899-12-30", 693594},
                            DateCase{"2024-02-29", 738945}, DateCase{"9999-12-31", 3652059}}) {
    EXPECT_EQ(FormatIsoDate(c.day_number), c.text);
    EXPECT_EQ(ParseIsoDate(c.text), c.day_number);
  }
  struct TimeCase {
    const char* text;
    std::int32_t milliseconds;
  };
  // The fraction is written only when it is not zero, and then with three digits: 3600000 + 120000
  // + 3000 + 40 = 3723040 gives "01:02:03.040".
  for (const TimeCase& c : {TimeCase{"00:00:00", 0}, TimeCase{"12:00:00", 43200000},
                            TimeCase{"23:59:59.999", 86399999}, TimeCase{"01:02:03.040", 3723040}}) {
    EXPECT_EQ(FormatIsoTime(c.milliseconds), c.text);
    EXPECT_EQ(ParseIsoTime(c.text), c.milliseconds);
  }
  EXPECT_EQ(FormatIsoDateTime({738945, 49510250}), "2024-02-29T13:45:10.250");
  EXPECT_EQ(ParseIsoDateTime("2024-02-29T13:45:10.250"), (TMVRDateTimeStamp{738945, 49510250}));
  // Parsing accepts more than formatting writes: a blank for the T, and missing seconds or a
  // missing time, which count as zero.
  EXPECT_EQ(ParseIsoDateTime("2024-02-29 13:45"), (TMVRDateTimeStamp{738945, 49500000}));
  EXPECT_EQ(ParseIsoDateTime("2024-02-29"), (TMVRDateTimeStamp{738945, 0}));
  EXPECT_EQ(ParseIsoTime("12:00"), 43200000);
  // Fraction digits count by their place, so .5 is 500 ms and .05 is 50 ms.
  EXPECT_EQ(ParseIsoTime("12:00:00.5"), 43200500);
  EXPECT_EQ(ParseIsoTime("12:00:00.05"), 43200050);
}

TEST(DateTimeTest, MalformedTextRaises) {
  // 1900 is no leap year, being divisible by 100 but not by 400. Fields need their full width, and
  // text before or after the date is refused.
  for (const char* text : {"2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-01-32", "0000-01-01",
                           "24-01-01", "2024-1-01", "2024/01/01", "2024-01-01x", "", " 2024-01-01"}) {
    EXPECT_EQ(CodeOf([&] { ParseIsoDate(text); }), project_errors::kInvalidTextValue) << text;
  }
  for (const char* text :
       {"24:00", "12:60", "12:00:60", "12:00:00.", "12:00:00.1234", "1:00", "12", "12:00:", "12:00Z"}) {
    EXPECT_EQ(CodeOf([&] { ParseIsoTime(text); }), project_errors::kInvalidTextValue) << text;
  }
  // A T must be followed by a valid time, and a time without a date is not enough.
  for (const char* text : {"2024-01-01T", "2024-01-01T25:00", "2024-01-01X12:00", "12:00"}) {
    EXPECT_EQ(CodeOf([&] { ParseIsoDateTime(text); }), project_errors::kInvalidTextValue) << text;
  }
}

TEST(DateTimeTest, FormattingOutsideTheCalendarRaises) {
  // 3652060 is the day after 9999-12-31, and 0 the day before 0001-01-01.
  for (std::int32_t day : {0, -5, 3652060}) {
    EXPECT_EQ(CodeOf([&] { FormatIsoDate(day); }), project_errors::kConversionOutOfRange) << day;
  }
  // A time of day ends at 86399999; a full day is not written as 24:00.
  for (std::int32_t ms : {-1, 86400000}) {
    EXPECT_EQ(CodeOf([&] { FormatIsoTime(ms); }), project_errors::kConversionOutOfRange) << ms;
  }
  // The day is valid here, so the error comes from the time part alone.
  EXPECT_EQ(CodeOf([] { FormatIsoDateTime({1, 86400000}); }), project_errors::kConversionOutOfRange);
}

}  // namespace
}  // namespace mvr

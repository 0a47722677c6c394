/*
 * Converts date and time values between three representations: the platform's double, the stored
 * int32 day and millisecond counts, and ISO 8601 text. Calendar arithmetic runs in 64-bit integers
 * on a count of days from 1970-01-01, then shifts to the stored day numbering. Parsing moves one
 * cursor through the text: the date and time parsers consume their part and report failure as
 * false, and the public parse functions turn that, or leftover characters, into a single error
 * quoting the text. Formatting checks its range before producing output. No state survives a call.
 */
#include "engine/types/date_time.h"

#include <cmath>
#include <limits>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

// Days from 0001-01-01 (day number 1) to 1970-01-01, the epoch of the civil
// calendar algorithm below.
constexpr std::int64_t kDayNumberOfUnixEpoch = 719163;
// These bounds apply to formatting only. The numeric conversions accept day numbers beyond them,
// as long as the result fits its type.
constexpr std::int32_t kFirstSupportedDay = 1;       // 0001-01-01
constexpr std::int32_t kLastSupportedDay = 3652059;  // 9999-12-31

[[noreturn]] void RaiseOutOfRange(std::string_view value, std::string_view type) {
  throw EMVRException(project_errors::kConversionOutOfRange, "Value %s is out of range for data type '%s'",
                      {value, type});
}

[[noreturn]] void RaiseBadText(std::string_view text, std::string_view type) {
  constexpr std::size_t kShown = 64;  // keep messages short whatever the input
  throw EMVRException(project_errors::kInvalidTextValue, "Cannot convert text '%s' to data type '%s'",
                      {text.substr(0, kShown), type});
}

std::string DoubleText(double value) { return platform::Format("%g", {value}); }

// Nearest integer, halves to even, for 0 <= value < 2^52; independent of the
// current floating-point rounding mode.
double RoundHalfEven(double value) {
  // A tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const double floor_value = std::floor(value);
  const double diff = value - floor_value;
  if (diff > 0.5) return floor_value + 1;
  if (diff < 0.5) return floor_value;
  return std::fmod(floor_value, 2.0) == 0 ? floor_value : floor_value + 1;
}

// Takes whole platform days and returns the stored day number. The original value is passed along
// only so that the error shows what the caller supplied, not the truncated or carried day count.
std::int32_t DayNumberFromTrunc(double days, double original) {
  const double day_number = days + kDayNumberOfPlatformEpoch;
  // The test must come before the cast, because converting an out-of-range double to int32 is
  // undefined. Written as a negation, it also rejects NaN.
  if (!(day_number >= std::numeric_limits<std::int32_t>::min() &&
        day_number <= std::numeric_limits<std::int32_t>::max())) {
    RaiseOutOfRange(DoubleText(original), "DATE");
  }
  return static_cast<std::int32_t>(day_number);
}

// Milliseconds of the fraction of x, possibly a full day.
std::int32_t RawMilliseconds(double date_time) {
  // fabs makes the fraction count forward from midnight for negative values too: -1.25 gives 0.25,
  // which is 21600000 ms.
  const double fraction = std::fabs(date_time - std::trunc(date_time));
  return static_cast<std::int32_t>(RoundHalfEven(fraction * kMillisecondsPerDay));
}

// Counts days from 1970-01-01. Years are made to start in March, so the leap day falls at the end
// of a year and month lengths follow the 153-days-per-5-months formula. For 1970-01-01: y becomes
// 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are biased by 399 to get the floor; yoe then
  // stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeapYear(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1..12, since it indexes the table directly.
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  static constexpr std::int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A forward-only reader over the text being parsed.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Exactly `count` decimal digits.
  bool Digits(int count, std::int32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      // A failed read may leave the cursor partway through the digits and the value partly built,
      // so callers give up on the first false instead of retrying.
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return true;
  }
  // 1 to `max` digits of a decimal fraction, scaled to `max` digits.
  bool Fraction(int max, std::int32_t& value) {
    value = 0;
    int count = 0;
    // Stops after max digits without rejecting a further one. With max 3, "5" becomes 500, while
    // "1234" yields 123 and leaves "4" for the caller's end-of-text check to refuse.
    while (count < max && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_++] - '0');
      ++count;
    }
    if (count == 0) return false;
    for (int i = count; i < max; ++i) value *= 10;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool ParseDatePart(TextCursor& cursor, std::int32_t& day_number) {
  std::int32_t year, month, day;
  if (!cursor.Digits(4, year) || !cursor.Take('-') || !cursor.Digits(2, month) || !cursor.Take('-') ||
      !cursor.Digits(2, day)) {
    return false;
  }
  // The month tests come before DaysInMonth so that its table index is valid. Four digits cap the
  // year at 9999, so only year 0000 needs refusing.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  day_number = DayNumberOfCivil(year, month, day);
  return true;
}

bool ParseTimePart(TextCursor& cursor, std::int32_t& milliseconds) {
  std::int32_t hour, minute, second = 0, millis = 0;
  if (!cursor.Digits(2, hour) || !cursor.Take(':') || !cursor.Digits(2, minute)) return false;
  if (cursor.Take(':')) {
    if (!cursor.Digits(2, second)) return false;
    // A point must be followed by at least one digit, and a fraction is only looked for after
    // seconds, so "12:30.5" leaves ".5" unread.
    if (cursor.Take('.') && !cursor.Fraction(3, millis)) return false;
  }
  // Neither 24:00 nor a leap second 60 is accepted, which keeps the result within 0..86399999.
  if (hour > 23 || minute > 59 || second > 59) return false;
  milliseconds = ((hour * 60 + minute) * 60 + second) * 1000 + millis;
  return true;
}

void CheckFormattableDay(std::int32_t day_number) {
  if (day_number < kFirstSupportedDay || day_number > kLastSupportedDay) {
    RaiseOutOfRange(std::to_string(day_number), "DATE");
  }
}

void CheckFormattableTime(std::int32_t milliseconds) {
  if (milliseconds < 0 || milliseconds >= kMillisecondsPerDay) {
    RaiseOutOfRange(std::to_string(milliseconds), "TIME");
  }
}

}  // namespace

std::int32_t DateToDayNumber(double date_time) {
  if (!std::isfinite(date_time)) RaiseOutOfRange(DoubleText(date_time), "DATE");
  return DayNumberFromTrunc(std::trunc(date_time), date_time);
}

double DayNumberToDate(std::int32_t day_number) {
  // Widening to 64 bits first keeps the subtraction from overflowing for day numbers near the
  // int32 minimum.
  return static_cast<double>(static_cast<std::int64_t>(day_number) - kDayNumberOfPlatformEpoch);
}

std::int32_t TimeToMilliseconds(double date_time) {
  if (!std::isfinite(date_time)) RaiseOutOfRange(DoubleText(date_time), "TIME");
  const std::int32_t milliseconds = RawMilliseconds(date_time);
  return milliseconds == kMillisecondsPerDay ? 0 : milliseconds;
}

double MillisecondsToTime(std::int32_t milliseconds) {
  const double days = static_cast<double>(milliseconds) / kMillisecondsPerDay;
  // Drops whole days, so 90000000 ms (25 hours) gives the same result as one hour, about 0.0417.
  return days - std::trunc(days);
}

TMVRDateTimeStamp DateTimeToStamp(double date_time) {
  if (!std::isfinite(date_time)) RaiseOutOfRange(DoubleText(date_time), "DATETIME");
  double days = std::trunc(date_time);
  std::int32_t milliseconds = RawMilliseconds(date_time);
  // Rounding can reach 86400000, for example from 86399999.6 ms. The carry adds a day for negative
  // values as well, because their fraction also counts forward: just under a full day past day -1
  // becomes day 0.
  if (milliseconds == kMillisecondsPerDay) {
    milliseconds = 0;
    days += 1;
  }
  return {DayNumberFromTrunc(days, date_time), milliseconds};
}

double StampToDateTime(const TMVRDateTimeStamp& stamp) {
  const double date = DayNumberToDate(stamp.Date);
  const double time = MillisecondsToTime(stamp.Time);
  // Day 693593 with 21600000 ms gives -1 - 0.25 = -1.25. An input of -0.25 comes back as 0.25,
  // since both denote 06:00 on day 0.
  return date < 0 ? date - time : date + time;
}

// Month and day are not validated here; ParseDatePart checks them before calling.
std::int32_t DayNumberOfCivil(std::int32_t year, std::int32_t month, std::int32_t day) {
  return static_cast<std::int32_t>(DaysFromCivil(year, month, day) + kDayNumberOfUnixEpoch);
}

void CivilOfDayNumber(std::int32_t day_number, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
  // Inverts DaysFromCivil, again with March-based years. Day number 719163 gives z 719468, era 4,
  // doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01. The 64-bit type keeps the offset
  // from overflowing at the int32 limits.
  const std::int64_t z = static_cast<std::int64_t>(day_number) - kDayNumberOfUnixEpoch + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<std::int32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<std::int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::string FormatIsoDate(std::int32_t day_number) {
  CheckFormattableDay(day_number);
  std::int32_t year, month, day;
  CivilOfDayNumber(day_number, year, month, day);
  return platform::Format("%.4d-%.2d-%.2d", {year, month, day});
}

std::string FormatIsoTime(std::int32_t milliseconds) {
  CheckFormattableTime(milliseconds);
  const std::int32_t seconds = milliseconds / 1000;
  std::string text = platform::Format("%.2d:%.2d:%.2d", {seconds / 3600, seconds / 60 % 60, seconds % 60});
  if (milliseconds % 1000 != 0) text += platform::Format(".%.3d", {milliseconds % 1000});
  return text;
}

std::string FormatIsoDateTime(const TMVRDateTimeStamp& stamp) {
  // Checking both halves first means a bad date is reported ahead of a bad time, whatever order
  // the operands of + are evaluated in.
  CheckFormattableDay(stamp.Date);
  CheckFormattableTime(stamp.Time);
  return FormatIsoDate(stamp.Date) + "T" + FormatIsoTime(stamp.Time);
}

std::int32_t ParseIsoDate(std::string_view text) {
  TextCursor cursor(text);
  std::int32_t day_number;
  if (!ParseDatePart(cursor, day_number) || !cursor.AtEnd()) RaiseBadText(text, "DATE");
  return day_number;
}

std::int32_t ParseIsoTime(std::string_view text) {
  TextCursor cursor(text);
  std::int32_t milliseconds;
  if (!ParseTimePart(cursor, milliseconds) || !cursor.AtEnd()) RaiseBadText(text, "TIME");
  return milliseconds;
}

TMVRDateTimeStamp ParseIsoDateTime(std::string_view text) {
  TextCursor cursor(text);
  TMVRDateTimeStamp stamp;
  bool ok = ParseDatePart(cursor, stamp.Date);
  if (ok && !cursor.AtEnd()) {
    // A date alone is accepted and leaves Time at its default 0. Once a separator is present, a
    // complete time must follow and end the text.
    ok = (cursor.Take('T') || cursor.Take(' ')) && ParseTimePart(cursor, stamp.Time) && cursor.AtEnd();
  }
  if (!ok) RaiseBadText(text, "DATETIME");
  return stamp;
}

}  // namespace mvr

// Dates and times: the stored encodings and their conversions.
//
// Stored forms: DATE is an int32 day number with 0001-01-01 = 1 (so the
// platform's day 0, 1899-12-30, is 693594); TIME is an int32 count of
// milliseconds since midnight; DATETIME is the DATE int32 then the TIME int32.
// The platform date-time value is a double: days since 1899-12-30 plus the
// fraction of the day, the fraction counting forward from midnight whatever
// the sign of the day (so -1.25 is 1899-12-29 06:00).
//
// Text forms are ISO 8601 in the proleptic Gregorian calendar, years 0001 to
// 9999: "YYYY-MM-DD", "hh:mm:ss" with ".zzz" when the milliseconds are not 0,
// and "YYYY-MM-DDThh:mm:ss[.zzz]".
//
// Pure functions, safe from any thread. Out-of-range values raise
// EMVRException(project_errors::kConversionOutOfRange); malformed text raises
// kInvalidTextValue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mvr {

inline constexpr std::int32_t kDayNumberOfPlatformEpoch = 693594;  // 1899-12-30
inline constexpr std::int32_t kMillisecondsPerDay = 86400000;

struct TMVRDateTimeStamp {
  std::int32_t Date = 0;  // day number
  std::int32_t Time = 0;  // milliseconds since midnight
  bool operator==(const TMVRDateTimeStamp&) const = default;
};

// trunc(x) + 693594; raises kConversionOutOfRange when x is not finite or the
// day number does not fit an int32.
std::int32_t DateToDayNumber(double date_time);
// d - 693594, exact for every int32 day number.
double DayNumberToDate(std::int32_t day_number);
// The time of day of x, |frac(x)| * 86400000 rounded to nearest, halves to
// even; a time that rounds up to a full day is midnight (0). Raises
// kConversionOutOfRange when x is not finite.
std::int32_t TimeToMilliseconds(double date_time);
// frac(t / 86400000).
double MillisecondsToTime(std::int32_t milliseconds);

// The DATETIME pair of x. A time that rounds up to a full day moves to
// midnight of the next day, so the pair converts back to the nearest
// millisecond.
TMVRDateTimeStamp DateTimeToStamp(double date_time);
// The platform value of a pair: the time is added to days at or after
// 1899-12-30 and, following the platform's sign rule, subtracted before it.
double StampToDateTime(const TMVRDateTimeStamp& stamp);

// Day number of a calendar date / calendar date of a day number.
std::int32_t DayNumberOfCivil(std::int32_t year, std::int32_t month, std::int32_t day);
void CivilOfDayNumber(std::int32_t day_number, std::int32_t& year, std::int32_t& month, std::int32_t& day);

// ISO 8601 text. Formatting raises kConversionOutOfRange outside years
// 0001..9999 or for a time outside 0..86399999 ms.
std::string FormatIsoDate(std::int32_t day_number);
std::string FormatIsoTime(std::int32_t milliseconds);
std::string FormatIsoDateTime(const TMVRDateTimeStamp& stamp);

// Parsing accepts exactly the forms above, with a fraction of 1 to 3 digits,
// seconds optional ("hh:mm"), and a space instead of "T". Anything else, or a
// field out of its calendar range, raises kInvalidTextValue.
std::int32_t ParseIsoDate(std::string_view text);
std::int32_t ParseIsoTime(std::string_view text);
TMVRDateTimeStamp ParseIsoDateTime(std::string_view text);

}  // namespace mvr

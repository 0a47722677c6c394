// The text forms of field values in mvrdb's JSON lines, one place for both
// directions: dump prints them, import reads them back. Each reader accepts
// exactly what its printer gives (a text that would print differently is
// refused), so that a dump imported and dumped again is the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvrdb {

// Lower-case hex digits of the bytes.
std::string Hex(const std::uint8_t* bytes, std::size_t size);
// Hex digits (either case) as bytes; none for an odd count or another character.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text);

// A double as JSON: the shortest text that reads back to the same value
// ("-0" for negative zero); NaN and the infinities as the strings "NaN",
// "Infinity" and "-Infinity".
std::string JsonDouble(double value);
// A JSON number's text, or the text of one of those strings, as a double;
// none when it is neither or out of the double range.
std::optional<double> ParseJsonDouble(std::string_view text, bool quoted);

// DATE: the day number as "YYYY-MM-DD" (%04d for the year).
std::string DateText(std::int32_t day_number);
std::optional<std::int32_t> ParseDateText(std::string_view text);
// TIME: milliseconds since midnight as "HH:MM:SS.mmm"; a value outside the
// day as its number.
std::string TimeText(std::int32_t ms);
std::optional<std::int32_t> ParseTimeText(std::string_view text);

}  // namespace mvrdb

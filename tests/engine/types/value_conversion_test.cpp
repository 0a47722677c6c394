/*
 * Feeds raw source bytes through ConvertValue and compares the resulting bytes, or the error code
 * raised, with fixed expectations. Small helpers build sources in stored form: little-endian
 * numbers, text with a one-byte zero terminator and wide text with a two-byte one. Others turn
 * results back into numbers or strings, so a test states both sides as plain values. Failures fall
 * into separate codes for a value that does not fit, text that cannot be parsed, an unsupported
 * type pair and a source of the wrong size.
 */
#include "engine/types/value_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/types/extended_float.h"
#include "tests/engine/common/native_error.h"

namespace mvr {
namespace {

using test::CodeOf;
using B = TMVRBaseDataType;

// Copies the result out of the engine buffer before that buffer goes away, so tests can compare
// whole vectors. An error raised by the conversion passes straight through to CodeOf in the
// caller.
std::vector<std::uint8_t> Convert(B from, const std::vector<std::uint8_t>& source, B to) {
  EngineBuffer out;
  ConvertValue(from, source, to, out);
  return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

// The argument's C++ type fixes the width: Enc(2.9) yields 8 bytes and Enc(127.99f) yields 4.
// Integer callers that need an exact width therefore name T explicitly.
template <typename T>
std::vector<std::uint8_t> Enc(T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  StoreLE<T>(bytes.data(), value);
  return bytes;
}

// The terminator is part of the value, so Text("") is one zero byte rather than an empty vector.
std::vector<std::uint8_t> Text(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// Emits the low byte of each UTF-16 unit first, whatever the host's byte order; U+4E2D becomes 2D
// 4E. The closing zero unit takes two bytes.
std::vector<std::uint8_t> Wide(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Reads up to the first zero byte, so the input must hold a terminator and anything after it is
// not compared.
std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()));
}

// The size check makes a result of the wrong width fail even where its leading bytes would decode
// to the expected number.
template <typename T>
T Dec(const std::vector<std::uint8_t>& bytes) {
  EXPECT_EQ(bytes.size(), sizeof(T));
  return LoadLE<T>(bytes.data());
}

TEST(ValueConversionTest, IntegerNarrowingIsRangeChecked) {
  struct Case {
    B from;
    std::vector<std::uint8_t> source;
    B to;
    std::vector<std::uint8_t> expected;  // empty: out of range
  };
  // Values sit on or just past the limits: 127 fits a signed byte, while 128 and -129 do not. Some
  // would look plausible if wrapped: 4294967295 would become -1 as a signed 32-bit integer, and
  // 2^32 would become 0 as an unsigned one, so the range has to be tested before bits are dropped.
  const Case cases[] = {
      {B::kLargeInt, Enc<std::int64_t>(127), B::kShortInt, Enc<std::int8_t>(127)},
      {B::kLargeInt, Enc<std::int64_t>(128), B::kShortInt, {}},
      {B::kLargeInt, Enc<std::int64_t>(-129), B::kShortInt, {}},
      {B::kInteger, Enc<std::int32_t>(-1), B::kByte, {}},
      {B::kInteger, Enc<std::int32_t>(-1), B::kCardinal, {}},
      {B::kInteger, Enc<std::int32_t>(65535), B::kWord, Enc<std::uint16_t>(65535)},
      {B::kInteger, Enc<std::int32_t>(65536), B::kWord, {}},
      {B::kCardinal, Enc<std::uint32_t>(4294967295u), B::kInteger, {}},
      {B::kCardinal, Enc<std::uint32_t>(4294967295u), B::kLargeInt, Enc<std::int64_t>(4294967295)},
      {B::kSmallInt, Enc<std::int16_t>(-32768), B::kInteger, Enc<std::int32_t>(-32768)},
      {B::kShortInt, Enc<std::int8_t>(-5), B::kLargeInt, Enc<std::int64_t>(-5)},
      {B::kWord, Enc<std::uint16_t>(40000), B::kSmallInt, {}},
      {B::kByte, Enc<std::uint8_t>(200), B::kShortInt, {}},
      {B::kLargeInt, Enc<std::int64_t>(std::int64_t{1} << 32), B::kCardinal, {}},
  };
  for (const Case& c : cases) {
    if (c.expected.empty()) {
      // The streamed type pair identifies the table row when a check fails, since all rows share
      // this one line.
      EXPECT_EQ(CodeOf([&] { Convert(c.from, c.source, c.to); }), project_errors::kConversionOutOfRange)
          << BaseDataTypeName(c.from) << "->" << BaseDataTypeName(c.to);
    } else {
      EXPECT_EQ(Convert(c.from, c.source, c.to), c.expected)
          << BaseDataTypeName(c.from) << "->" << BaseDataTypeName(c.to);
    }
  }
}

TEST(ValueConversionTest, FloatsToIntegersTruncateAndCheck) {
  // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2, where rounding down would give
  // -3.
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kFloat, Enc(2.9), B::kInteger)), 2);
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kFloat, Enc(-2.9), B::kInteger)), -2);
  // The fraction is dropped before the range test: 127.99 exceeds 127 but truncates to a value
  // that fits.
  EXPECT_EQ(Dec<std::int8_t>(Convert(B::kSingle, Enc(127.99f), B::kShortInt)), 127);
  // -2^63 is exactly representable as a double and is the smallest 64-bit integer, so the lower
  // limit is inclusive.
  EXPECT_EQ(Dec<std::int64_t>(Convert(B::kFloat, Enc(-9223372036854775808.0), B::kLargeInt)),
            std::numeric_limits<std::int64_t>::min());
  const double inf = std::numeric_limits<double>::infinity();
  // 9223372036854775808.0 is 2^63, one more than the largest 64-bit integer. That maximum has no
  // exact double and rounds up to 2^63, so a check of the form "value <= double(max)" would
  // wrongly let this one in. NaN needs care too, as every ordered comparison with it is false.
  for (double value : {std::nan(""), inf, -inf, 9223372036854775808.0, 1e19, -1e19}) {
    EXPECT_EQ(CodeOf([&] { Convert(B::kFloat, Enc(value), B::kLargeInt); }),
              project_errors::kConversionOutOfRange)
        << value;
  }
  // Currency is encoded here as an 8-byte double, so it goes through the same truncate-and-check
  // rule.
  EXPECT_EQ(CodeOf([] { Convert(B::kCurrency, Enc(128.0), B::kShortInt); }),
            project_errors::kConversionOutOfRange);
  EXPECT_EQ(CodeOf([] { Convert(B::kFloat, Enc(-0.5), B::kByte); }), 0);  // truncates to 0, which fits
}

TEST(ValueConversionTest, FloatWidthsAreRangeChecked) {
  // Losing precision is accepted; the double 0.1 simply rounds to the nearest float. The range is
  // what gets checked.
  EXPECT_EQ(Dec<float>(Convert(B::kFloat, Enc(0.1), B::kSingle)), 0.1f);
  EXPECT_EQ(Dec<float>(Convert(B::kFloat, Enc(double{std::numeric_limits<float>::max()}), B::kSingle)),
            std::numeric_limits<float>::max());
  // The largest float is about 3.4e38, so a finite 1e39 is refused instead of turning into
  // infinity.
  EXPECT_EQ(CodeOf([] { Convert(B::kFloat, Enc(1e39), B::kSingle); }), project_errors::kConversionOutOfRange);
  EXPECT_EQ(CodeOf([] { Convert(B::kFloat, Enc(-1e39), B::kSingle); }),
            project_errors::kConversionOutOfRange);
  // An infinity that is already in the source is carried over, unlike a finite value that
  // overflows.
  EXPECT_TRUE(
      std::isinf(Dec<float>(Convert(B::kFloat, Enc(std::numeric_limits<double>::infinity()), B::kSingle))));
  // Extended beyond the double range is an error, not an infinity.
  TExtendedBytes huge{};
  // Sets the top mantissa bit and the exponent field 0x7FFE, which with a bias of 16383 makes
  // 2^16383. A double ends just below 2^1024.
  huge[7] = 0x80;
  huge[8] = 0xFE;
  huge[9] = 0x7F;
  const std::vector<std::uint8_t> huge_bytes(huge.begin(), huge.end());
  EXPECT_EQ(CodeOf([&] { Convert(B::kExtended, huge_bytes, B::kFloat); }),
            project_errors::kConversionOutOfRange);
  // Doubles go into EXTENDED exactly.
  const auto ext = Convert(B::kFloat, Enc(1.0), B::kExtended);
  // EXTENDED stores its leading 1 bit explicitly, hence the 0x80 at the top of the 8-byte
  // mantissa. The exponent field 0x3FFF equals the bias, giving 2^0.
  EXPECT_EQ(ext, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  EXPECT_EQ(Dec<double>(Convert(B::kExtended, ext, B::kCurrency)), 1.0);
  EXPECT_EQ(Dec<double>(Convert(B::kLargeInt, Enc<std::int64_t>(-7), B::kFloat)), -7.0);
}

TEST(ValueConversionTest, NumbersAndText) {
  EXPECT_EQ(AsText(Convert(B::kInteger, Enc<std::int32_t>(-42), B::kString)), "-42");
  EXPECT_EQ(AsText(Convert(B::kCardinal, Enc<std::uint32_t>(4294967295u), B::kChar)), "4294967295");
  // Floats print in short form that still parses back to the same value, not as the long decimal
  // expansion of the binary number.
  EXPECT_EQ(AsText(Convert(B::kFloat, Enc(0.1), B::kString)), "0.1");
  EXPECT_EQ(AsText(Convert(B::kSingle, Enc(0.5f), B::kString)), "0.5");
  EXPECT_EQ(AsText(Convert(B::kFloat, Enc(1e300), B::kString)), "1e+300");
  // Surrounding blanks and a leading plus sign are accepted in numeric text.
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kString, Text("  17 "), B::kInteger)), 17);
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kString, Text("+17"), B::kInteger)), 17);
  // Exponent notation is accepted for an integer target as long as the value fits.
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kString, Text("1e3"), B::kInteger)), 1000);
  // The smallest 64-bit integer must parse directly: its magnitude 2^63 does not fit as a positive
  // value that is negated afterwards.
  EXPECT_EQ(Dec<std::int64_t>(Convert(B::kString, Text("-9223372036854775808"), B::kLargeInt)),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Dec<double>(Convert(B::kString, Text("0.1"), B::kFloat)), 0.1);
  EXPECT_EQ(Dec<double>(Convert(B::kWideString, Wide(u"2.5"), B::kFloat)), 2.5);
  // The text must be one complete decimal number. Trailing letters, an inner blank, a hex prefix
  // and a doubled sign are all rejected, and so is empty text, which arrives as a lone terminator.
  for (const char* text : {"abc", "", "12abc", "1 2", "0x10", "--1"}) {
    EXPECT_EQ(CodeOf([&] { Convert(B::kString, Text(text), B::kInteger); }),
              project_errors::kInvalidTextValue)
        << text;
  }
  // Well-formed numbers that do not fit report the range code, which keeps them apart from text
  // that is not a number at all.
  EXPECT_EQ(CodeOf([] { Convert(B::kString, Text("300"), B::kShortInt); }),
            project_errors::kConversionOutOfRange);
  EXPECT_EQ(CodeOf([] { Convert(B::kString, Text("99999999999999999999"), B::kLargeInt); }),
            project_errors::kConversionOutOfRange);
  EXPECT_EQ(CodeOf([] { Convert(B::kString, Text("1e999"), B::kFloat); }),
            project_errors::kConversionOutOfRange);
}

TEST(ValueConversionTest, Logical) {
  EXPECT_EQ(Dec<std::int16_t>(Convert(B::kString, Text("true"), B::kLogical)), 1);
  // Logical words match regardless of case and surrounding blanks.
  EXPECT_EQ(Dec<std::int16_t>(Convert(B::kString, Text(" FALSE "), B::kLogical)), 0);
  EXPECT_EQ(Dec<std::int16_t>(Convert(B::kString, Text("1"), B::kLogical)), 1);
  // Numbers become exactly 1 or 0, so -3 is stored as 1 and not copied through.
  EXPECT_EQ(Dec<std::int16_t>(Convert(B::kInteger, Enc<std::int32_t>(-3), B::kLogical)), 1);
  EXPECT_EQ(Dec<std::int16_t>(Convert(B::kFloat, Enc(0.0), B::kLogical)), 0);
  EXPECT_EQ(AsText(Convert(B::kLogical, Enc<std::int16_t>(-1), B::kString)), "TRUE");
  EXPECT_EQ(AsText(Convert(B::kLogical, Enc<std::int16_t>(0), B::kString)), "FALSE");
  // 256 has a zero low byte, so this passes only if both bytes of the stored logical are examined.
  // The result is normalised to 1.
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kLogical, Enc<std::int16_t>(256), B::kInteger)), 1);
  EXPECT_EQ(CodeOf([] { Convert(B::kString, Text("yes"), B::kLogical); }), project_errors::kInvalidTextValue);
}

TEST(ValueConversionTest, DatesAndTimes) {
  // A datetime is eight bytes: the 32-bit day number first, then the 32-bit milliseconds since
  // midnight.
  const auto datetime = [](std::int32_t date, std::int32_t time) {
    std::vector<std::uint8_t> bytes = Enc(date);
    const auto t = Enc(time);
    bytes.insert(bytes.end(), t.begin(), t.end());
    return bytes;
  };
  // Days count from 0001-01-01 as day 1, which makes 2024-02-29 day 738945.
  EXPECT_EQ(AsText(Convert(B::kDate, Enc<std::int32_t>(738945), B::kString)), "2024-02-29");
  // 13:45:10.250 is 13 * 3600000 + 45 * 60000 + 10250 = 49510250 ms.
  EXPECT_EQ(AsText(Convert(B::kTime, Enc<std::int32_t>(49510250), B::kString)), "13:45:10.250");
  EXPECT_EQ(AsText(Convert(B::kDateTime, datetime(738945, 0), B::kString)), "2024-02-29T00:00:00");
  EXPECT_EQ(Wide(u"2024-02-29"), Convert(B::kDate, Enc<std::int32_t>(738945), B::kWideString));
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kString, Text("2024-02-29"), B::kDate)), 738945);
  // Text holding both parts can fill a date or a time target; the part the target has no room for
  // is dropped.
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kString, Text("2024-02-29T08:00"), B::kDate)), 738945);
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kString, Text("08:00"), B::kTime)), 28800000);
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kString, Text("2024-02-29 08:00"), B::kTime)), 28800000);
  EXPECT_EQ(Convert(B::kString, Text("2024-02-29T13:45:10.250"), B::kDateTime), datetime(738945, 49510250));
  // A time without a date takes day 693594, which is 1899-12-30, the day that the floating form
  // counts as 0.
  EXPECT_EQ(Convert(B::kString, Text("13:45"), B::kDateTime), datetime(693594, 49500000));
  EXPECT_EQ(Convert(B::kDate, Enc<std::int32_t>(738945), B::kDateTime), datetime(738945, 0));
  EXPECT_EQ(Convert(B::kTime, Enc<std::int32_t>(1000), B::kDateTime), datetime(693594, 1000));
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kDateTime, datetime(738945, 1000), B::kDate)), 738945);
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kDateTime, datetime(738945, 1000), B::kTime)), 1000);
  // In floating form the whole part is days from 693594 and the fraction is the part of a day: 0.5
  // * 86400000 = 43200000 ms.
  EXPECT_EQ(Convert(B::kFloat, Enc(0.5), B::kDateTime), datetime(693594, 43200000));
  // Before day 0 the fraction still counts forward from midnight but is written with the day's
  // sign. Day 693593 is -1, and 21600000 ms is a quarter day, so the result is -1.25 and not
  // -0.75.
  EXPECT_EQ(Dec<double>(Convert(B::kDateTime, datetime(693593, 21600000), B::kFloat)), -1.25);
  EXPECT_EQ(Dec<double>(Convert(B::kDate, Enc<std::int32_t>(693595), B::kFloat)), 1.0);
  // A date target drops the time part instead of rounding: 1.999 is day 693594 + 1.
  EXPECT_EQ(Dec<std::int32_t>(Convert(B::kFloat, Enc(1.999), B::kDate)), 693595);
  // A date and a time share no part, so neither converts to the other, though each converts to a
  // datetime.
  EXPECT_EQ(CodeOf([] { Convert(B::kDate, Enc<std::int32_t>(1), B::kTime); }),
            project_errors::kConversionNotSupported);
  EXPECT_EQ(CodeOf([] { Convert(B::kTime, Enc<std::int32_t>(1), B::kDate); }),
            project_errors::kConversionNotSupported);
  EXPECT_EQ(CodeOf([] { Convert(B::kDate, Enc<std::int32_t>(1), B::kInteger); }),
            project_errors::kConversionNotSupported);
  EXPECT_EQ(CodeOf([] { Convert(B::kString, Text("2024-02-30"), B::kDate); }),
            project_errors::kInvalidTextValue);
  // Day 0 lies before 0001-01-01 and has no calendar text.
  EXPECT_EQ(CodeOf([] { Convert(B::kDate, Enc<std::int32_t>(0), B::kString); }),
            project_errors::kConversionOutOfRange);
  EXPECT_EQ(CodeOf([] { Convert(B::kFloat, Enc(std::nan("")), B::kDate); }),
            project_errors::kConversionOutOfRange);
}

TEST(ValueConversionTest, TextWidths) {
  // Byte E9 and U+00E9 stand for the same character in both directions.
  EXPECT_EQ(Convert(B::kString, Text("a\xE9"), B::kWideString), Wide(u"a\u00E9"));
  EXPECT_EQ(Convert(B::kWideChar, Wide(u"a\u00E9"), B::kString), Text("a\xE9"));
  EXPECT_EQ(Convert(B::kChar, Text("xy"), B::kString), Text("xy"));
  EXPECT_EQ(Convert(B::kWideString, Wide(u"xy"), B::kWideChar), Wide(u"xy"));
  // A character with no narrow equivalent raises an error instead of being replaced by a
  // substitute.
  EXPECT_EQ(CodeOf([] { Convert(B::kWideString, Wide(u"\u4E2D"), B::kString); }),
            project_errors::kConversionOutOfRange);
  // Only up to the terminator counts.
  EXPECT_EQ(Convert(B::kString, {'a', 0, 'b', 0}, B::kWideString), Wide(u"a"));
}

TEST(ValueConversionTest, BinaryValues) {
  // Text keeps its terminator as an ordinary byte when it becomes a blob.
  EXPECT_EQ(Convert(B::kString, Text("ab"), B::kBlob), (std::vector<std::uint8_t>{'a', 'b', 0}));
  EXPECT_EQ(Convert(B::kBlob, {'a', 'b', 0}, B::kString), Text("ab"));
  // Between binary types zero bytes are plain data, so nothing is cut at the first one.
  EXPECT_EQ(Convert(B::kBlob, {1, 0, 2, 0}, B::kVarBytes), (std::vector<std::uint8_t>{1, 0, 2, 0}));
  EXPECT_EQ(Convert(B::kMemo, {'h', 'i', 0}, B::kWideMemo), Wide(u"hi"));
  EXPECT_EQ(Convert(B::kWideMemo, Wide(u"hi"), B::kString), Text("hi"));
  // Binary and numeric types do not convert in either direction, whatever the byte count.
  EXPECT_EQ(CodeOf([] { Convert(B::kBlob, {1, 0}, B::kInteger); }), project_errors::kConversionNotSupported);
  EXPECT_EQ(CodeOf([] { Convert(B::kInteger, Enc<std::int32_t>(1), B::kBlob); }),
            project_errors::kConversionNotSupported);
}

TEST(ValueConversionTest, BadSourcesAndTypes) {
  // A fixed-width source must have exactly its type's size; two bytes are not widened into a
  // 4-byte integer.
  EXPECT_EQ(CodeOf([] { Convert(B::kInteger, {1, 2}, B::kLargeInt); }), project_errors::kVariantSizeMismatch);
  EXPECT_EQ(CodeOf([] {
              Convert(B::kExtended, {1, 2, 3}, B::kFloat);
            }),
            project_errors::kVariantSizeMismatch);
  EXPECT_EQ(CodeOf([] { Convert(B::kUnknown, {1}, B::kInteger); }), project_errors::kConversionNotSupported);
  // A type number the converter does not handle yields an error code even when the source is
  // valid.
  EXPECT_EQ(CodeOf([] { Convert(B::kInteger, Enc<std::int32_t>(1), static_cast<B>(77)); }),
            project_errors::kConversionNotSupported);
  // Same type: bytes copied as they are, even when they do not fit the type.
  EXPECT_EQ(Convert(B::kInteger, {1, 2}, B::kInteger), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(Convert(B::kInteger, {}, B::kInteger).empty());
}

}  // namespace
}  // namespace mvr

/*
 * Checks how the raw bytes of a stored field become JSON text, with no database involved. Small
 * helpers build the bytes of a field slot, a table pairs them with a numeric type code and the
 * expected JSON, and JsonValue turns one into the other with a SingleByteDecoder for narrow text.
 * Further tests cover refusals, which arrive as engine exceptions told apart by native error code,
 * and call JsonDouble, the decoder, FormatDate and FormatTime directly at their edges.
 */
#include "tools/mvrdb/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/types/date_time.h"
#include "engine/types/extended_float.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the value's bytes as they lie in memory, so the order is the host's: on a little-endian
// machine Le<std::int16_t>(-2) gives FE FF.
template <typename T>
Bytes Le(T value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The slot starts as zeros, so shorter text gets its terminator for free: Text("ab", 5) is 61 62
// 00 00 00. Text as long as the slot has no terminator, and longer text is cut.
Bytes Text(const std::string& text, std::size_t slot) {
  Bytes bytes(slot, 0);
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), slot));
  return bytes;
}

// Writes each UTF-16 unit low byte first whatever the host's order, so U+4E2D becomes 2D 4E. A
// character outside the basic plane takes two units of the slot.
Bytes Wide(const std::u16string& text, std::size_t units) {
  Bytes bytes(units * 2, 0);
  for (std::size_t i = 0; i < text.size() && i < units; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return bytes;
}

Bytes Extended(double value) {
  mvr::TExtendedBytes e = mvr::DoubleToExtended(value);
  return Bytes(e.begin(), e.end());
}

// `base` is the type code handed to JsonValue, and `what` is printed only when the row fails.
struct Case {
  const char* what;
  std::uint8_t base;
  Bytes bytes;
  std::string json;
};

TEST(JsonValueTest, EveryBaseTypeHasItsForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // EXTENDED 1 + 2^-60 has no double: it rounds to nearest, to 1.
  Bytes near_one = Extended(1.0);
  near_one[0] = 0x10;
  // Dates count days with day 1 as 0001-01-01, and times count milliseconds: 43200000 / 3600000
  // gives the 12:00 of the DATETIME row, whose day number comes first. The BYTES and VARBYTES rows
  // pass four bytes and expect three in hex. Infinities and NaN are expected as quoted strings,
  // since JSON has no number for them.
  const Case cases[] = {
      {"CHAR stops at the terminator", 1, Text("ab", 5), "\"ab\""},
      {"STRING filling its slot", 3, Text("abc", 3), "\"abc\""},
      {"STRING escapes", 3, Text("a\"\\\n\x01", 8), "\"a\\\"\\\\\\n\\u0001\""},
      {"Latin-1 text to UTF-8", 3, Text("\xE9t\xE9", 4), "\"\xC3\xA9t\xC3\xA9\""},
      {"WIDECHAR", 2, Wide(u"h\u00e9\u4e2d", 6), "\"h\xC3\xA9\xE4\xB8\xAD\""},
      {"WIDESTRING surrogate pair", 4, Wide(u"\U0001F600", 4), "\"\xF0\x9F\x98\x80\""},
      {"WIDESTRING lone surrogate", 4, Wide(u"a\xD800", 4), "\"a\xEF\xBF\xBD\""},
      {"SHORTINT", 5, Le<std::int8_t>(-128), "-128"},
      {"SMALLINT", 6, Le<std::int16_t>(-32768), "-32768"},
      {"INTEGER", 7, Le<std::int32_t>(-2147483647 - 1), "-2147483648"},
      {"LARGEINT exact", 8, Le<std::int64_t>(std::numeric_limits<std::int64_t>::max()),
       "9223372036854775807"},
      {"LARGEINT min", 8, Le<std::int64_t>(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"BYTE", 9, Le<std::uint8_t>(255), "255"},
      {"WORD", 10, Le<std::uint16_t>(65535), "65535"},
      {"CARDINAL", 11, Le<std::uint32_t>(4294967295u), "4294967295"},
      {"SINGLE as its double", 12, Le<float>(0.1f), "0.10000000149011612"},
      {"SINGLE NaN", 12, Le<float>(std::numeric_limits<float>::quiet_NaN()), "\"NaN\""},
      {"FLOAT shortest", 13, Le<double>(0.1), "0.1"},
      {"FLOAT negative zero", 13, Le<double>(-0.0), "-0"},
      {"FLOAT large", 13, Le<double>(1e300), "1e+300"},
      {"FLOAT infinity", 13, Le<double>(inf), "\"Infinity\""},
      {"FLOAT minus infinity", 13, Le<double>(-inf), "\"-Infinity\""},
      {"FLOAT NaN", 13, Le<double>(nan), "\"NaN\""},
      {"EXTENDED", 14, Extended(-2.5), "-2.5"},
      {"EXTENDED rounds to nearest", 14, near_one, "1"},
      {"EXTENDED infinity", 14, Extended(inf), "\"Infinity\""},
      {"CURRENCY", 22, Le<double>(12.34), "12.34"},
      {"LOGICAL false", 21, Le<std::int16_t>(0), "false"},
      {"LOGICAL any other value", 21, Le<std::int16_t>(-2), "true"},
      {"DATE", 15, Le<std::int32_t>(mvr::DayNumberOfCivil(2024, 2, 29)), "\"2024-02-29\""},
      {"DATE first day", 15, Le<std::int32_t>(1), "\"0001-01-01\""},
      {"DATE year 0", 15, Le<std::int32_t>(0), "\"0000-12-31\""},
      {"TIME", 16, Le<std::int32_t>(13 * 3600000 + 5 * 60000 + 9 * 1000 + 7), "\"13:05:09.007\""},
      {"TIME midnight", 16, Le<std::int32_t>(0), "\"00:00:00.000\""},
      {"DATETIME", 17, Cat(Le<std::int32_t>(693594), Le<std::int32_t>(43200000)),
       "\"1899-12-30 12:00:00.000\""},
      {"BYTES", 23, Bytes{0x00, 0xAB, 0x7F, 0x00}, "\"00ab7f\""},
      {"VARBYTES keeps every declared byte", 24, Bytes{0x01, 0x00, 0x00, 0x00}, "\"010000\""},
  };
  SingleByteDecoder latin1("ISO-8859-1");
  for (const Case& c : cases) {
    EXPECT_EQ(JsonValue(c.base, c.bytes, latin1), c.json) << c.what;
  }
}

// The first three rows are one byte short of what their type needs, for instance 3 bytes for a
// 4-byte INTEGER. The other three are refused for the type code itself, under a different error
// code.
TEST(JsonValueTest, ShortValuesAndBlobTypesAreRefused) {
  SingleByteDecoder latin1("ISO-8859-1");
  struct Refusal {
    std::uint8_t base;
    Bytes bytes;
    int code;
  };
  const Refusal refusals[] = {
      {7, {1, 2, 3}, mvr::project_errors::kVariantSizeMismatch},
      {14, Bytes(9, 0), mvr::project_errors::kVariantSizeMismatch},
      {17, Bytes(7, 0), mvr::project_errors::kVariantSizeMismatch},
      {18, Bytes(10, 0), mvr::project_errors::kConversionNotSupported},
      {0, Bytes(4, 0), mvr::project_errors::kConversionNotSupported},
      {25, Bytes(4, 0), mvr::project_errors::kConversionNotSupported},
  };
  for (const Refusal& r : refusals) {
    try {
      JsonValue(r.base, r.bytes, latin1);
      // Reached only if JsonValue returned, so an accepted value fails the test instead of passing
      // unnoticed.
      ADD_FAILURE() << "base " << int(r.base) << " accepted";
    } catch (const mvr::EMVRException& e) {
      EXPECT_EQ(e.NativeError(), r.code) << "base " << int(r.base);
    }
  }
}

// Compares for exact equality after strtod, so one lost digit fails. The values include the
// smallest subnormal, 5e-324, and the largest finite double.
TEST(JsonValueTest, ShortestDoublesReadBackExactly) {
  for (double value : {1.0 / 3, 2.0 / 3, 1e-310, 5e-324, 1.7976931348623157e308, 123456789.125}) {
    EXPECT_EQ(std::strtod(JsonDouble(value).c_str(), nullptr), value) << JsonDouble(value);
  }
}

TEST(JsonValueTest, DecoderReplacesUndefinedBytes) {
  SingleByteDecoder utf8("UTF-8");
  // The literals are split because a hex escape takes in all hex digits that follow: "\xFFb" would
  // be read as one escape. The lone C3 at the end is a cut-off sequence and also becomes one
  // U+FFFD.
  EXPECT_EQ(utf8.ToUtf8("a\xFF"
                        "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  SingleByteDecoder gbk("GBK");
  EXPECT_EQ(gbk.ToUtf8("\xD6\xD0"), "\xE4\xB8\xAD");  // one Chinese character
  EXPECT_THROW(SingleByteDecoder("NO-SUCH-CODE"), UsageError);
}

TEST(JsonValueTest, DatesAndTimesOutsideTheUsualRange) {
  EXPECT_EQ(FormatDate(mvr::DayNumberOfCivil(9999, 12, 31) + 1), "10000-01-01");
  // Day 0 is 0000-12-31, so a year 0 of 366 days starts at day -365, and day -366 falls in year
  // -1.
  EXPECT_EQ(FormatDate(-365), "0000-01-01");  // year 0 is a leap year
  EXPECT_EQ(FormatDate(-366), "-0001-12-31");
  // A full day is not wrapped to midnight, and a negative time is a minus sign before its
  // magnitude.
  EXPECT_EQ(FormatTime(86400000), "24:00:00.000");
  EXPECT_EQ(FormatTime(-1), "-00:00:00.001");
}

}  // namespace
}  // namespace mvrdb

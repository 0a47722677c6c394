// The strict JSON reader, base64 and the field text forms that import reads.
#include "tools/mvrdb/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/mvrdb/base64.h"
#include "tools/mvrdb/field_text.h"

namespace mvrdb {
namespace {

TEST(JsonReaderTest, ReadsValuesAndDecodesStrings) {
  const JsonValue value = ParseJson(
      " {\"a\": [1, -0.5e+3, true, false, null], \"s\": \"\\u00e9\\ud83d\\ude00\\n\\/\", \"o\": {}} ");
  ASSERT_EQ(value.kind, JsonValue::Kind::kObject);
  const JsonValue* a = value.Find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 5u);
  EXPECT_EQ(a->items[1].text, "-0.5e+3");
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_TRUE(a->items[4].IsNull());
  EXPECT_EQ(value.Find("s")->text, "\xC3\xA9\xF0\x9F\x98\x80\n/");
  EXPECT_EQ(value.Find("o")->kind, JsonValue::Kind::kObject);
  EXPECT_EQ(value.Find("missing"), nullptr);
  EXPECT_EQ(ParseJson(std::string(64, '[') + std::string(64, ']')).kind, JsonValue::Kind::kArray);
}

TEST(JsonReaderTest, RefusesAnythingOutsideTheGrammar) {
  const std::vector<std::string> bad = {
      "",
      "{",
      "{\"a\" 1}",
      "{\"a\": 1,}",
      "[1,]",
      "[1 2]",
      "01",
      "1.",
      ".5",
      "1e",
      "+1",
      "-",
      "NaN",
      "Infinity",
      "tru",
      "nul",
      "'a'",
      "\"a",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"a\tb\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "1 2",
      "{\"a\": 1, \"a\": 2}",
      "// c\n1",
      std::string(65, '[') + std::string(65, ']'),
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseJson(text), JsonSyntaxError);
  }
}

// The key given twice is named by its offset, however many keys lie between.
TEST(JsonReaderTest, ARepeatedKeyIsFoundAmongMany) {
  std::string text = "{";
  for (int i = 0; i < 3000; ++i)
    text += "\"key number " + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  const std::size_t repeat_at = text.size();
  text += "\"key number 1500\": 0}";
  try {
    ParseJson(text);
    ADD_FAILURE() << "parsed";
  } catch (const JsonSyntaxError& error) {
    EXPECT_EQ(error.Offset(), repeat_at);
    EXPECT_NE(std::string(error.what()).find("\"key number 1500\" given twice"), std::string::npos);
  }
  EXPECT_EQ(ParseJson(text.substr(0, repeat_at - 2) + "}").members.size(), 3000u);
}

TEST(Base64Test, RoundTripAndStrictDecoding) {
  for (const std::string& text : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                  std::string("\0\xff\x10\x80", 4)}) {
    const std::string encoded = Base64Encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
  }
  EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>("ab"), 2), "YWI=");
  for (const char* bad : {"YWI", "YW=I", "YWJ=YWJj", "Y===", "YWI=\n", " YWI=", "YWJ-", "YWJ==", "YWN="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64Decode(bad)) << "YWN= sets a bit past the last byte";
  }
}

TEST(FieldTextTest, ReadersTakeExactlyWhatThePrintersGive) {
  EXPECT_EQ(ParseDateText("1899-12-30"), 693594);
  EXPECT_EQ(ParseDateText(DateText(1)), 1);
  EXPECT_EQ(ParseTimeText("01:02:03.004"), 3723004);
  EXPECT_EQ(ParseTimeText("-7"), -7);
  EXPECT_EQ(ParseTimeText("86400000"), 86400000);
  for (const char* bad : {"2024-02-30", "2024-2-03", "24-02-03", "2024-13-01", "2024-00-10", "x-01-01", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDateText(bad));
  }
  for (const char* bad : {"24:00:00.000", "1:02:03.004", "01:02:03", "01:60:00.000", "5000", "+5", " 5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTimeText(bad)) << "a time of the day prints as HH:MM:SS.mmm";
  }
  EXPECT_TRUE(std::signbit(*ParseJsonDouble("-0", false)));
  EXPECT_TRUE(std::isnan(*ParseJsonDouble("NaN", true)));
  for (const char* bad : {"NaN", "nan", "inf", "-inf", "", "-", "1e999", "1e-999"}) {
    EXPECT_FALSE(ParseJsonDouble(bad, false)) << bad;
  }
  EXPECT_EQ(ParseHex("00aAfF"), (std::vector<std::uint8_t>{0, 0xAA, 0xFF}));
  EXPECT_FALSE(ParseHex("abc"));
  EXPECT_FALSE(ParseHex("0g"));
}

}  // namespace
}  // namespace mvrdb

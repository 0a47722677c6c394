// The filter language: parse errors with their positions, and expressions
// evaluated against the records of a small table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/project_errors.h"
#include "engine/core/code_page.h"
#include "engine/core/filter/field_value.h"
#include "engine/core/filter/filter_literal.h"
#include "engine/core/filter/filter_parser.h"
#include "engine/core/filter/filter_syntax_error.h"
#include "engine/core/filter/like_pattern.h"
#include "engine/types/date_time.h"
#include "tests/engine/core/index_test_table.h"

namespace mvr {
namespace {

using testing::IndexTestTable;
using testing::Raw;
using testing::Text;
using testing::Wide;

// name STRING(20), n INTEGER, x FLOAT, ok LOGICAL, d DATE, w WIDESTRING(10),
// "Big Value" LARGEINT, b BLOB.
class FilterTable {
 public:
  FilterTable() {
    manager_.FieldDefs().AddField("name", 2, 20);
    manager_.FieldDefs().AddField("n", 7, 0);
    manager_.FieldDefs().AddField("x", 21, 0);
    manager_.FieldDefs().AddField("ok", 23, 0);
    manager_.FieldDefs().AddField("d", 25, 0);
    manager_.FieldDefs().AddField("w", 4, 10);
    manager_.FieldDefs().AddField("Big Value", 8, 0);
    manager_.FieldDefs().AddField("b", 31, 0);
    manager_.CalculateLayout();
  }
  const TMVRFieldDefs& Fields() const { return manager_.FieldDefs(); }

  // One record; an empty optional text or a missing number is NULL.
  std::vector<std::uint8_t> Row(const char* name, std::optional<std::int32_t> n, std::optional<double> x,
                                std::optional<bool> ok, const char* date, const char16_t* wide,
                                std::optional<std::int64_t> big) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(manager_.RecordBufferSize()));
    manager_.InitRecordBuffer(record, false, nullptr);
    if (name) Set(record, 0, Text(name));
    if (n) Set(record, 1, Raw(*n));
    if (x) Set(record, 2, Raw(*x));
    if (ok) Set(record, 3, Raw<std::int16_t>(*ok ? 1 : 0));
    if (date) Set(record, 4, Raw(ParseIsoDate(date)));
    if (wide) Set(record, 5, Wide(wide));
    if (big) Set(record, 6, Raw(*big));
    return record;
  }

 private:
  void Set(std::vector<std::uint8_t>& record, std::int32_t field_no, const std::vector<std::uint8_t>& value) {
    const TMVRFieldDef& field = manager_.FieldDefs().Field(field_no);
    std::memset(record.data() + field.MemoryOffset, 0, static_cast<std::size_t>(field.MemoryDataSize));
    if (!value.empty()) std::memcpy(record.data() + field.MemoryOffset, value.data(), value.size());
    TMVRBaseFieldManager::SetNull(record, field_no, false);
  }

  TMVRBaseFieldManager manager_;
};

TEST(FilterParseTest, BadExpressionsNameTheirPosition) {
  struct Case {
    const char* text;
    std::int32_t position;
  };
  const Case cases[] = {
      {"", 1},                          // nothing
      {"n", 2},                         // a field alone
      {"n = ", 5},                      // no value
      {"n == 1", 4},                    // a second '='
      {"n != 1", 3},                    // an operator the language has not
      {"n = 1 AND", 10},                // AND without its right side
      {"(n = 1", 7},                    // unclosed parenthesis
      {"n = 1)", 6},                    // a stray ')'
      {"name = 'abc", 8},               // unterminated text
      {"\"name = 'a'", 1},              // unterminated quoted name
      {"nope = 1", 1},                  // unknown field
      {"n = 'one'", 5},                 // text for a number field
      {"name = 5", 8},                  // number for a text field
      {"ok = 1", 6},                    // number for a LOGICAL field
      {"d = '2024-13-01'", 5},          // not a date
      {"n LIKE 'a%'", 3},               // LIKE on a number field
      {"name LIKE 5", 11},              // LIKE without a pattern
      {"b = 'x'", 5},                   // a BLOB compared with a value
      {"n IS 1", 6},                    // IS without NULL
      {"n = 12abc", 7},                 // a malformed number
      {"n = 1 OR OR n = 2", 10},        // a keyword in place of a field
      {"n = 1 n = 2", 7},               // two tests without a joint
      {"n = 1 ; DROP", 7},              // a character of no token
      {"name = 'é' AND x = $", 20},     // positions count characters, not bytes
      {"name = '\xC0\xAF'", 8},         // an overlong form is not UTF-8
      {"w = '\xED\xA0\x80'", 5},        // nor is a surrogate
      {"n = 99999999999999999999", 5},  // an integer beyond int64 ends as a real
  };
  FilterTable table;
  for (const Case& c : cases) {
    if (std::string(c.text) == "n = 99999999999999999999") continue;  // valid, checked below
    try {
      ParseFilter(c.text, table.Fields(), TMVRCodePageCollation::Instance());
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const EMVRFilterSyntaxError& error) {
      EXPECT_EQ(error.NativeError(), project_errors::kFilterSyntax) << c.text;
      EXPECT_EQ(error.Position(), c.position) << c.text << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find("position " + std::to_string(c.position)), std::string::npos)
          << error.what();
    }
  }
  EXPECT_NO_THROW(ParseFilter("n = 99999999999999999999", table.Fields(), TMVRCodePageCollation::Instance()));
}

TEST(FilterParseTest, DeepNestingAndLongChainsAreRefusedNotOverflowed) {
  struct Case {
    std::string text;
    std::int32_t position;  // 0: parses
  };
  auto repeat = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::string test = "n = 1";
  const Case cases[] = {
      {repeat("(", 256) + test + repeat(")", 256), 0},
      {repeat("(", 257) + test + repeat(")", 257), 257},  // the 257th '('
      {repeat("(", 200000) + test, 257},                  // would overflow the stack
      {repeat("NOT ", 256) + test, 0},
      {repeat("NOT ", 100000) + test, 257 * 4 - 3},                   // the 257th NOT
      {repeat("(NOT ", 150) + test + repeat(")", 150), 129 * 5 - 4},  // both count
      {test + repeat(" OR " + test, 4095), 0},
      {test + repeat(" OR " + test, 4096), 4097 * 9 - 8},  // the field of the 4097th test
  };
  FilterTable table;
  for (const Case& c : cases) {
    const std::string head = c.text.substr(0, 24);
    if (c.position == 0) {
      EXPECT_NO_THROW(ParseFilter(c.text, table.Fields(), TMVRCodePageCollation::Instance())) << head;
      continue;
    }
    try {
      ParseFilter(c.text, table.Fields(), TMVRCodePageCollation::Instance());
      ADD_FAILURE() << "parsed: " << head;
    } catch (const EMVRFilterSyntaxError& error) {
      EXPECT_EQ(error.NativeError(), project_errors::kFilterSyntax) << head;
      EXPECT_EQ(error.Position(), c.position) << head << ": " << error.what();
    }
  }
}

TEST(FilterParseTest, LiteralsStandAlone) {
  EXPECT_EQ(ParseFilterLiteral(" 42 ").integer, 42);
  EXPECT_EQ(ParseFilterLiteral("-7").integer, -7);
  EXPECT_DOUBLE_EQ(ParseFilterLiteral("2.5e1").real, 25.0);
  EXPECT_EQ(ParseFilterLiteral("'it''s'").text, "it's");
  EXPECT_EQ(ParseFilterLiteral("null").kind, TMVRFilterLiteral::Kind::kNull);
  EXPECT_TRUE(ParseFilterLiteral("True").boolean);
  EXPECT_EQ(ParseFilterLiteral("FALSE").kind, TMVRFilterLiteral::Kind::kBoolean);
  struct Bad {
    const char* text;
    std::int32_t position;
  };
  for (const Bad& bad : {Bad{"abc", 1}, Bad{"1 2", 3}, Bad{"'a", 1}, Bad{"", 1}}) {
    try {
      ParseFilterLiteral(bad.text);
      ADD_FAILURE() << bad.text;
    } catch (const EMVRFilterSyntaxError& error) {
      EXPECT_EQ(error.NativeError(), 30999);
      EXPECT_EQ(error.Position(), bad.position) << bad.text;
    }
  }
}

// Names are compared in their code page, case folded per character: the
// Latin-1 folding of bytes would take GBK lead byte C3 for the capital of E3.
TEST(FilterParseTest, FieldNamesAreComparedInTheirCodePage) {
  TMVRFieldDefs fields;
  fields.AddField("\xC3\xFB\xD6\xD0", 2, 20);  // 名中
  fields.AddField("\xE3\xFB\xF6\xD0", 2, 20);  // another name in GBK
  fields.AddField("\xC4rger", 7, 0);           // Ärger in Latin-1
  const TMVRCodePage& gbk = TMVRCodePage::ForName("CP936");
  EXPECT_EQ(FindFilterField(fields, "\xE3\xFB\xF6\xD0", &gbk), 1);
  EXPECT_EQ(FindFilterField(fields, "\xC3\xFB\xD6\xD0", &gbk), 0);
  EXPECT_EQ(FindFilterField(fields, "\xE4RGER"), 2);  // ärger: Latin-1 by default
  EXPECT_EQ(FindFilterField(fields, "\xE4rger", &gbk), -1);
  // Through the parser: the name typed in UTF-8 goes through the encoder.
  const TMVRNarrowTextEncoder to_gbk = [&](std::string_view utf8, std::int32_t position) {
    std::optional<std::string> stored = gbk.Encode(utf8);
    if (!stored) throw EMVRFilterSyntaxError(position, "cannot hold");
    return *stored;
  };
  const std::string typed = gbk.ToUtf8("\xE3\xFB\xF6\xD0");
  EXPECT_NO_THROW(
      ParseFilter("\"" + typed + "\" IS NULL", fields, TMVRCodePageCollation::Instance(), to_gbk, &gbk));
  try {
    ParseFilter("\"" + typed + "\" IS NULL", fields, TMVRCodePageCollation::Instance());
    ADD_FAILURE() << "a name Latin-1 cannot hold names no field";
  } catch (const EMVRFilterSyntaxError& error) {
    EXPECT_EQ(error.NativeError(), project_errors::kFilterSyntax);
    EXPECT_NE(std::string(error.what()).find("no field"), std::string::npos) << error.what();
  }
}

TEST(FilterEvaluateTest, ExpressionsSelectTheirRecords) {
  FilterTable table;
  std::vector<std::vector<std::uint8_t>> rows = {
      table.Row("apple", 1, 1.5, true, "2024-01-31", u"Zürich", 10),
      table.Row("Banana", 2, -0.5, false, "2023-12-01", u"abc", 5000000000LL),
      table.Row("cherry", 3, std::nullopt, std::nullopt, nullptr, nullptr, std::nullopt),
      table.Row(nullptr, std::nullopt, 3.0, true, "2024-02-29", u"a_c", -1),
      table.Row("it's", 10, 10.0, false, "0001-01-01", u"", 0),
  };
  struct Case {
    const char* expression;
    std::vector<int> rows;  // the rows (0-based) that pass
  };
  const Case cases[] = {
      {"n = 2", {1}},
      {"n <> 2", {0, 2, 4}},  // NULL is neither equal nor unequal
      {"n < 3", {0, 1}},
      {"n <= 3", {0, 1, 2}},
      {"n > 2.5", {2, 4}},  // an integer field against a real
      {"x >= 1.5", {0, 3, 4}},
      {"x = 3", {3}},  // a real field against an integer
      {"x < 0", {1}},
      {"name IS NULL", {3}},
      {"x IS NOT NULL", {0, 1, 3, 4}},
      {"name = 'apple'", {0}},
      {"NAME = 'apple'", {0}},  // field names without regard to case
      {"\"Big Value\" > 4294967296", {1}},
      {"\"big value\" < 0", {3}},
      {"name < 'Bz'", {1}},  // the code-page order: 'B' before 'a'
      {"name = 'it''s'", {4}},
      {"name LIKE 'a%'", {0}},
      {"name LIKE '%an%'", {1}},
      {"name LIKE '_herry'", {2}},
      {"name LIKE '%'", {0, 1, 2, 4}},
      {"name NOT LIKE '%e%'", {1, 4}},
      {"w LIKE 'Z_rich'", {0}},  // one wide character for '_'
      {"w = 'a_c'", {3}},
      {"w LIKE 'a_c'", {1, 3}},
      {"ok = TRUE", {0, 3}},
      {"ok = FALSE", {1, 4}},
      {"ok < TRUE", {1, 4}},
      {"d = '2024-01-31'", {0}},
      {"d >= '2024-01-01'", {0, 3}},
      {"d < '2000-01-01'", {4}},
      {"n = NULL", {}},  // unknown, never true
      {"NOT n = 2", {0, 2, 4}},
      {"NOT (n = 2)", {0, 2, 4}},
      {"NOT NOT n = 2", {1}},
      {"n = 1 OR n = 3", {0, 2}},
      {"n = 1 OR name IS NULL AND x = 3", {0, 3}},  // AND binds tighter than OR
      {"(n = 1 OR name IS NULL) AND x = 3", {3}},
      {"n > 0 AND x > 0", {0, 4}},
      {"NOT (n > 1 AND x < 5)", {0, 4}},  // unknown AND stays unknown under NOT
      {"n > 1 OR x > 2", {1, 2, 3, 4}},   // unknown OR true is true
      {"b IS NULL", {0, 1, 2, 3, 4}},
      {"b = NULL", {}},
  };
  for (const Case& c : cases) {
    const TMVRFilterExpression expression =
        ParseFilter(c.expression, table.Fields(), TMVRCodePageCollation::Instance());
    std::vector<int> passed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (expression.Matches(rows[i])) passed.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(passed, c.rows) << c.expression;
  }
}

TEST(FilterEvaluateTest, LikeMatchesWithoutBacktrackingBlowUp) {
  EXPECT_TRUE(MatchesLike(std::string_view("abcabcabd"), std::string_view("%abc%abd")));
  EXPECT_FALSE(MatchesLike(std::string_view("abc"), std::string_view("ab")));
  EXPECT_TRUE(MatchesLike(std::string_view(""), std::string_view("%%")));
  EXPECT_FALSE(MatchesLike(std::string_view(""), std::string_view("_")));
  const std::string many(5000, 'a');
  EXPECT_FALSE(MatchesLike(std::string_view(many), std::string_view("%a%a%a%a%a%b")));
}

TEST(FilterValueTest, WritesLiteralsIntoFieldsOrRefusesThem) {
  FilterTable table;
  std::vector<std::uint8_t> record =
      table.Row(nullptr, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, std::nullopt);
  const TMVRFieldDefs& fields = table.Fields();
  auto write = [&](std::int32_t field_no, const char* literal) {
    const TMVRFilterLiteral value = ParseFilterLiteral(literal);
    WriteFieldValue(fields.Field(field_no), field_no, record,
                    ToFieldValue(fields.Field(field_no), value, EncodeLatin1), value.position);
  };
  write(0, "'pear'");
  write(1, "-12");
  write(2, "0.25");
  write(3, "TRUE");
  write(4, "'1999-12-31'");
  write(5, "'ÅÄÖ'");
  const TMVRFilterExpression all =
      ParseFilter("name = 'pear' AND n = -12 AND x = 0.25 AND ok = TRUE AND d = '1999-12-31' AND w = 'ÅÄÖ'",
                  fields, TMVRCodePageCollation::Instance());
  EXPECT_TRUE(all.Matches(record));
  write(1, "NULL");
  EXPECT_TRUE(ParseFilter("n IS NULL", fields, TMVRCodePageCollation::Instance()).Matches(record));
  write(1, "4.0");  // an integral real into an integer field
  EXPECT_TRUE(ParseFilter("n = 4", fields, TMVRCodePageCollation::Instance()).Matches(record));

  struct Bad {
    std::int32_t field_no;
    const char* literal;
  };
  for (const Bad& bad : {Bad{0, "'twenty-one characters'"}, Bad{1, "4294967296"}, Bad{1, "1.5"},
                         Bad{0, "'€'"}, Bad{5, "'eleven char'"}}) {
    try {
      write(bad.field_no, bad.literal);
      ADD_FAILURE() << bad.literal;
    } catch (const EMVRFilterSyntaxError& error) {
      EXPECT_EQ(error.NativeError(), project_errors::kFilterSyntax) << bad.literal;
    }
  }
}

}  // namespace
}  // namespace mvr

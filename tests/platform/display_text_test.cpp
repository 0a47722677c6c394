/*
 * Runs tables of byte strings through EscapeForDisplay and DecodeUtf8At. Escaping has to leave
 * printable text as it is and spell the other bytes as \xNN; decoding has to give one code point
 * with its length, or nothing. Each test walks its table in one loop, so a new case is a new row.
 */
#include "platform/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct EscapeCase {
  const char* what;
  // A std::string, not a pointer, so that the row with zero bytes keeps its full length of four.
  std::string bytes;
  std::string shown;
};

TEST(DisplayTextTest, KeepsPrintableTextAndEscapesEveryOtherByte) {
  using namespace std::string_literals;
  // A backslash in the input stays single, so the output cannot be turned back into bytes without
  // doubt. Some literals are split because a hex escape takes all hex digits that follow: "\x9B2J"
  // would read as \x9B2.
  const EscapeCase cases[] = {
      {"empty", "", ""},
      {"ASCII with a backslash", "a b\\c~", "a b\\c~"},
      {"Latin letters and CJK", "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87",
       "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87"},
      {"a four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"terminal title and clear", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"zero bytes do not end the text", "a\0b\0"s, "a\\x00b\\x00"},
      {"line breaks and tabs", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"DEL", "\x7f", "\\x7f"},
      {"C1 control in UTF-8 form (CSI)",
       "\xC2\x9B"
       "2J",
       "\\xc2\\x9b2J"},
      {"C1 control as a raw byte",
       "\x9B"
       "2J",
       "\\x9b2J"},
      {"right-to-left override",
       "a\xE2\x80\xAE"
       "b",
       "a\\xe2\\x80\\xaeb"},
      {"line separator", "\xE2\x80\xA8", "\\xe2\\x80\\xa8"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "x",
       "\\xef\\xbb\\xbfx"},
      {"Latin-1 byte, not UTF-8", "caf\xE9", "caf\\xe9"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"encoded surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"truncated sequence at the end", "ab\xE4\xB8", "ab\\xe4\\xb8"},
      {"lead byte before ASCII",
       "\xC3"
       "A",
       "\\xc3A"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForDisplay(c.bytes), c.shown) << c.what;
}

TEST(DisplayTextTest, DecodesOnlyShortestFormScalarValues) {
  struct DecodeCase {
    std::string bytes;
    std::optional<char32_t> code_point;
  };
  // The refused rows include C1 BF, a two-byte spelling of U+007F (1 * 64 + 63 = 127), and ED BF
  // BF, which would be the surrogate U+DFFF.
  const DecodeCase cases[] = {
      {"A", U'A'},
      {"\xC3\xA9", U'\u00E9'},
      {"\xEF\xBF\xBD", U'\uFFFD'},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
      {"\xC1\xBF", {}},
      {"\xE0\x80\xAF", {}},
      {"\xED\xBF\xBF", {}},
      {"\xFF", {}},
      {"\xC3\x28", {}},
      {"\x80", {}},
  };
  for (const auto& c : cases) {
    const std::optional<Utf8Char> got = DecodeUtf8At(c.bytes, 0);
    // Stops the test on a mismatch, so below a decoded value implies an expected one to
    // dereference.
    ASSERT_EQ(got.has_value(), c.code_point.has_value()) << c.bytes;
    if (got) {
      EXPECT_EQ(got->code_point, *c.code_point);
      EXPECT_EQ(got->length, c.bytes.size());
    }
  }
}

}  // namespace
}  // namespace platform

/*
 * Checks that Latin-1 text converts to UTF-8 and back unchanged, that text outside Latin-1 is
 * refused, and that control bytes are escaped for display.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(CodePageTest, Latin1AndUtf8RoundTrip) {
  struct Case {
    std::string latin1;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\xC9t\xE9", "\xC3\x89t\xC3\xA9"},
      {"\xFF\xA0", "\xC3\xBF\xC2\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Latin1ToUtf8(c.latin1), c.utf8);
    EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1);
  }
}

TEST(CodePageTest, TextTheCodePageCannotHoldIsRefused) {
  const char* cases[] = {
      "\xE4\xB8\xAD",  // CJK
      "\xE2\x82\xAC",  // euro sign
      "caf\xE9",       // Latin-1 bytes, not UTF-8
      "\xC3",          // truncated
  };
  // The whole text is refused with no value; no replacement character is put in.
  for (const char* c : cases) EXPECT_EQ(Utf8ToLatin1(c), std::nullopt) << c;
}

TEST(CodePageTest, NamesForDisplayEscapeTheStoredControlBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string latin1;
    std::string shown;
  };
  const Case cases[] = {
      {"caf\xE9", "caf\xC3\xA9"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\x9B\x7F\x00"s, "\\x9b\\x7f\\x00"},
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Latin1ForDisplay(c.latin1), c.shown);
}

}  // namespace
}  // namespace platform

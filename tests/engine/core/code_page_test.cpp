/*
 * Runs a code page in both directions, from stored bytes to code points and UTF-8 and from UTF-8
 * back to stored bytes. Each test gets its page by name from ForName and uses it by reference. The
 * decoding tests gather what ForEachCharacter reports as pairs of code point and bytes, so a wrong
 * split shows up as well as a wrong code point. The remaining tests cover case folding and the
 * names that are refused.
 */
#include "engine/core/code_page.h"

#include <gtest/gtest.h>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

// The code points and stored bytes of each character of `text`.
std::vector<std::pair<char32_t, std::string>> Characters(const TMVRCodePage& page, std::string_view text) {
  std::vector<std::pair<char32_t, std::string>> out;
  // The bytes are copied into a string of their own, so the result does not depend on how long the
  // view given to the callback stays valid.
  page.ForEachCharacter(text, [&](char32_t c, std::string_view stored) { out.emplace_back(c, stored); });
  return out;
}

TEST(CodePageTest, Latin1MapsEveryByteBothWays) {
  const TMVRCodePage& latin1 = TMVRCodePage::ForName("ISO-8859-1");
  std::string all;
  // Appending one char at a time keeps the zero byte at the front, where a C string would end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const auto characters = Characters(latin1, all);
  ASSERT_EQ(characters.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(characters[static_cast<std::size_t>(b)].first, char32_t(b)) << b;
  // Bytes 80 to FF take two bytes each in UTF-8, so the text grows to 384 bytes on the way and
  // must shrink back to the same 256.
  EXPECT_EQ(latin1.Encode(latin1.ToUtf8(all)), all);
}

TEST(CodePageTest, DecodesCharactersOfOneAndTwoBytes) {
  constexpr char32_t kBad = TMVRCodePage::kUndecodable;
  struct Case {
    const char* code_page;
    std::string stored;
    std::vector<std::pair<char32_t, std::string>> characters;
  };
  const Case cases[] = {
      {"CP936", "\xC4\xE3\xBA\xC3", {{U'\u4F60', "\xC4\xE3"}, {U'\u597D', "\xBA\xC3"}}},  // 你好
      {"CP936", "a\xB0\xA2z", {{U'a', "a"}, {U'\u963F', "\xB0\xA2"}, {U'z', "z"}}},
      // A lead byte before a byte that ends no character, and one at the end.
      {"CP936", "\x81\x7F", {{kBad, "\x81"}, {U'\x7F', "\x7F"}}},
      {"CP936", "a\x81", {{U'a', "a"}, {kBad, "\x81"}}},
      {"windows-1252", "\x80\xE9", {{U'\u20AC', "\x80"}, {U'\u00E9', "\xE9"}}},
      {"UTF-8", "\xE4\xB8\xAD\xFF", {{U'\u4E2D', "\xE4\xB8\xAD"}, {kBad, "\xFF"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Characters(TMVRCodePage::ForName(c.code_page), c.stored), c.characters) << c.code_page;
  }
  EXPECT_EQ(TMVRCodePage::ForName("CP936").ToUtf8("\xC4\xE3\x81"), "\xE4\xBD\xA0\xEF\xBF\xBD");
  // UTF-8 output turns a bad byte into U+FFFD and loses its value. Collation text keeps the value
  // in a private-use code point: F0000 + 81 = F0081 in hex.
  EXPECT_EQ(TMVRCodePage::ForName("CP936").ToCollationText("a\x81"), u"a\U000F0081");
}

TEST(CodePageTest, EncodesOnlyWhatReadsBackAsItself) {
  struct Case {
    const char* code_page;
    std::string utf8;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"CP936", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xC4\xE3\xBA\xC3"},  // 你好
      {"CP936", "abc", "abc"},
      {"ISO-8859-1", "caf\xC3\xA9", "caf\xE9"},
      {"ISO-8859-1", "\xE4\xB8\xAD", std::nullopt},    // 中 has no Latin-1 byte
      {"windows-1252", "\xE2\x82\xAC", "\x80"},        // €
      {"CP936", "caf\xE9", std::nullopt},              // not UTF-8
      {"CP936", "a\xF0\x9F\x98\x80", std::nullopt},    // U+1F600 has no GBK form: never a '?'
      {"windows-1252", "\xE4\xB8\xAD", std::nullopt},  // nor 中 a windows-1252 one
  };
  // Both sides are optionals, so an expected refusal is not met by an empty string.
  for (const Case& c : cases)
    EXPECT_EQ(TMVRCodePage::ForName(c.code_page).Encode(c.utf8), c.stored) << c.utf8;
}

// Latin-1 case folding of the bytes would take the GBK bytes C4 and E4 for
// the same letter; folding decoded characters does not.
TEST(CodePageTest, CaseIsFoldedOnDecodedCharacters) {
  struct Case {
    const char* code_page;
    std::string a;
    std::string b;
    bool same;
  };
  // FF and DF differ by hex 20, as Latin-1 case pairs do, yet they are two different letters.
  const Case cases[] = {
      {"ISO-8859-1", "CAF\xC9", "caf\xE9", true},    {"ISO-8859-1", "\xFF", "\xDF", false},
      {"ISO-8859-1", "\xC4\xE3", "\xE4\xE3", true},  {"CP936", "\xC4\xE3", "\xE4\xE3", false},
      {"CP936", "ABC\xC4\xE3", "abc\xC4\xE3", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TMVRCodePage::ForName(c.code_page).SameTextIgnoringCase(c.a, c.b), c.same)
        << c.code_page << c.a;
  }
}

TEST(CodePageTest, NamesThatReadNoSingleByteTextAreRefused) {
  for (const char* name :
       {"NO-SUCH-CODE", "", "UTF-16", "UTF-16LE", "UTF-32", "UTF-7", "ISO-2022-JP", "ibm-37"}) {
    try {
      TMVRCodePage::ForName(name);
      // Reached only if ForName returns instead of throwing.
      ADD_FAILURE() << name;
    } catch (const EMVRException& error) {
      EXPECT_EQ(error.NativeError(), project_errors::kCodePageUnknown) << name;
    }
  }
  for (const char* name :
       {"ISO-8859-1", "windows-1252", "CP936", "GBK", "cp950", "cp932", "UTF-8", "GB18030"}) {
    EXPECT_NO_THROW(TMVRCodePage::ForName(name)) << name;
  }
  // Compares addresses: a second lookup must give the same object, not just an equal one.
  EXPECT_EQ(&TMVRCodePage::ForName("CP936"), &TMVRCodePage::ForName("CP936"));
}

}  // namespace
}  // namespace mvr

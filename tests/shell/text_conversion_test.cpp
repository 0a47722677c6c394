/*
 * Checks the conversion between UTF-16 and UTF-8 in both directions, including pairs beyond the
 * 16-bit range. Malformed input is replaced, not refused.
 */
#include "shell/text_conversion.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(TextConversionTest, Utf16ToUtf8) {
  EXPECT_EQ(Utf16ToUtf8(u""), "");
  EXPECT_EQ(Utf16ToUtf8(u"abc"), "abc");
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9\u4e2d"), "\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // Each lone surrogate becomes one question mark, and the valid letters around it survive.
  std::u16string broken = {u'a', 0xDC00, 0xD800, u'b', 0xD800};
  EXPECT_EQ(Utf16ToUtf8(broken), "a??b?");
}

TEST(TextConversionTest, Utf8ToUtf16) {
  EXPECT_EQ(Utf8ToUtf16("abc"), u"abc");
  EXPECT_EQ(Utf8ToUtf16("\xE6\xBC\x94\xE7\xA4\xBA"), u"\u6f14\u793a");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  // The literal is split because "\xFFb" would be read as a single hex escape.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");            // truncated sequence
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
}

}  // namespace
}  // namespace shell

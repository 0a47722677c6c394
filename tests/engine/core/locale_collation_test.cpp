/*
 * Checks text comparison under a locale: a table of Latin-1 pairs is compared in both directions,
 * two wide-string pairs are spot-checked, and a second test covers how collations are obtained by
 * locale name. Results are matched against exactly -1, 0 or 1, so another magnitude fails even
 * with the right sign.
 */
#include "engine/core/index/locale_collation.h"

#include <gtest/gtest.h>

namespace mvr {
namespace {

TEST(LocaleCollationTest, OrdersTextByTheLocale) {
  const TMVRLocaleCollation& en = TMVRLocaleCollation::ForLocale("en-US");
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool ignore_case;
    int expected;
  };
  const Case cases[] = {
      {"lower case first", "apple", "Apple", false, -1},
      {"letters before case", "Apple", "banana", false, -1},
      {"case ignored", "apple", "APPLE", true, 0},
      {"accents still count without case", "\xE9", "e", true, 1},
      {"latin-1 accent between its letters", "\xE9", "f", false, -1},
      {"accent after the plain letter", "e", "\xE9", false, -1},
      // Every character is significant: the hyphen is not skipped.
      {"hyphen kept", "co-op", "coop", false, -1},
      {"hyphen kept without case", "co-op", "COOP", true, -1},
  };
  // Swapping the arguments must negate the result. Plain byte order would fail the first case,
  // since 'a' (0x61) is above 'A' (0x41).
  for (const Case& c : cases) {
    EXPECT_EQ(en.CompareNarrow(c.a, c.b, c.ignore_case), c.expected) << c.name;
    EXPECT_EQ(en.CompareNarrow(c.b, c.a, c.ignore_case), -c.expected) << c.name;
  }
  EXPECT_EQ(en.CompareWide(u"\u00e9t\u00e9", u"ete", false), 1);
  EXPECT_EQ(en.CompareWide(u"\u0416", u"\u0436", true), 0);  // Cyrillic Zhe, both cases
}

TEST(LocaleCollationTest, OneCollationPerLocale) {
  // Addresses are compared, so equal names must yield the very same object.
  EXPECT_EQ(&TMVRLocaleCollation::ForLocale("en-US"), &TMVRLocaleCollation::ForLocale("en-US"));
  EXPECT_NE(&TMVRLocaleCollation::ForLocale("en-US"), &TMVRLocaleCollation::ForLocale("sv-SE"));
  // Swedish puts a-ring after z, English with the a's.
  EXPECT_EQ(TMVRLocaleCollation::ForLocale("sv-SE").CompareNarrow("\xE5", "z", false), 1);
  EXPECT_EQ(TMVRLocaleCollation::ForLocale("en-US").CompareNarrow("\xE5", "z", false), -1);
}

}  // namespace
}  // namespace mvr

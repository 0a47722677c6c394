#include "engine/core/index/locale_collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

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

// Single-byte text is decoded with the collation's code page first: GBK
// bytes of Han characters sort by pinyin in Chinese, by code point in
// English; read as Latin-1 they would sort by their bytes' letters.
TEST(LocaleCollationTest, CodePageTextSortsByTheLocale) {
  const std::string a = "\xB0\xA2";      // 阿 a, U+963F
  const std::string bei = "\xB1\xB1";    // 北 bei, U+5317
  const std::string yi = "\xD2\xBB";     // 一 yi, U+4E00
  const std::string zhong = "\xD6\xD0";  // 中 zhong, U+4E2D
  struct Case {
    const char* locale;
    const char* code_page;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"zh", "CP936", {a, bei, yi, zhong, "apple", "Zebra"}},
      {"en-US", "CP936", {"apple", "Zebra", yi, zhong, bei, a}},
      // Latin-1: "°¢", "±±", then 一 as "Ò»" and 中 as "ÖÐ" among the o's.
      {"en-US", "ISO-8859-1", {a, bei, "apple", yi, zhong, "Zebra"}},
  };
  for (const Case& c : cases) {
    const TMVRLocaleCollation& collation = TMVRLocaleCollation::ForLocale(c.locale, c.code_page);
    std::vector<std::string> sorted = c.order;
    std::reverse(sorted.begin(), sorted.end());
    std::sort(sorted.begin(), sorted.end(), [&](const std::string& x, const std::string& y) {
      return collation.CompareNarrow(x, y, false) < 0;
    });
    EXPECT_EQ(sorted, c.order) << c.locale << " " << c.code_page;
  }
}

// A byte that starts no character (here lead bytes of GBK with no trail
// byte) sorts after every character, by its value, and equals only itself;
// comparing never fails on it.
TEST(LocaleCollationTest, UndecodableBytesSortByTheirValue) {
  const std::vector<std::vector<std::string>> orders = {
      {"a", "a\x81", "a\x82", "a\xFE", "b"},
      {"\x81", "\x82", "\xFE"},
      {"z", "\x81"},
      {"\xD6\xD0", "\x81"},  // 中
  };
  for (const char* locale : {"zh", "en-US"}) {
    const TMVRLocaleCollation& collation = TMVRLocaleCollation::ForLocale(locale, "CP936");
    for (const auto& order : orders) {
      for (std::size_t i = 0; i < order.size(); ++i) {
        for (std::size_t j = 0; j < order.size(); ++j) {
          const int expected = i < j ? -1 : (i > j ? 1 : 0);
          EXPECT_EQ(collation.CompareNarrow(order[i], order[j], false), expected)
              << locale << " " << order[i];
          EXPECT_EQ(collation.CompareNarrow(order[i], order[j], true), expected) << locale << " " << order[i];
        }
      }
    }
  }
}

// One collation serves every database of its locale and code page, each
// under its own lock: threads compare with it at once and agree.
TEST(LocaleCollationTest, SharedCollationComparesFromSeveralThreads) {
  struct Pair {
    const char* code_page;
    std::string a;
    std::string b;
    int expected;
  };
  const std::vector<Pair> pairs = {
      {"CP936", "\xB0\xA2", "\xD6\xD0", 1},           // en-US: 阿 U+963F after 中 U+4E2D
      {"UTF-8", "\xE4\xB8\xAD", "\xE9\x98\xBF", -1},  // the converter path, under its lock
      {"UTF-8", "a\xFF", "a\xFE", 1},
  };
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        for (const Pair& p : pairs) {
          const auto& collation = TMVRLocaleCollation::ForLocale("en-US", p.code_page);
          if (collation.CompareNarrow(p.a, p.b, round % 2 == 0) != p.expected) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(LocaleCollationTest, UnknownCodePageIsRefused) {
  try {
    TMVRLocaleCollation::ForLocale("en-US", "NO-SUCH-CODE");
    ADD_FAILURE();
  } catch (const EMVRException& error) {
    EXPECT_EQ(error.NativeError(), project_errors::kCodePageUnknown);
  }
}

}  // namespace
}  // namespace mvr

/*
 * Compares two strings one unit at a time, optionally folding case, and lets the first difference
 * decide. Narrow and wide text share one template and differ only in how a unit becomes a code
 * point.
 */
#include "engine/core/index/text_collation.h"

#include <algorithm>

namespace mvr {
namespace {

// Lower case of an ISO-8859-1 code point; others stay as they are.
char32_t FoldLatin1(char32_t c) {
  // Lower case lies 32 above upper case: 0xC4 gives 0xE4. 0xD7 is the multiplication sign, not a
  // letter.
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

template <typename Text, typename Unit>
int CompareUnits(Text a, Text b, bool ignore_case, Unit to_code) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    char32_t x = to_code(a[i]);
    char32_t y = to_code(b[i]);
    if (ignore_case) {
      x = FoldLatin1(x);
      y = FoldLatin1(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // With no difference found, the shorter text sorts first: "ab" before "abc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

int TMVRCodePageCollation::CompareNarrow(std::string_view a, std::string_view b, bool ignore_case) const {
  // Without the unsigned cast, a signed char from 0x80 up would miss the ranges FoldLatin1 tests.
  return CompareUnits(a, b, ignore_case, [](char c) { return char32_t{static_cast<unsigned char>(c)}; });
}

int TMVRCodePageCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool ignore_case) const {
  return CompareUnits(a, b, ignore_case, [](char16_t c) { return char32_t{c}; });
}

const TMVRCodePageCollation& TMVRCodePageCollation::Instance() {
  static const TMVRCodePageCollation instance;
  return instance;
}

}  // namespace mvr

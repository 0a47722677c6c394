// LIKE patterns of the filter language: '%' stands for any run of
// characters (also none), '_' for exactly one; every other character stands
// for itself, compared exactly. No escape character.
//
// Pure functions.
#pragma once

#include <string_view>

namespace mvr {

// 8-bit text: one byte is one character.
bool MatchesLike(std::string_view text, std::string_view pattern);
// Wide text: one UTF-16 unit is one character.
bool MatchesLike(std::u16string_view text, std::u16string_view pattern);

}  // namespace mvr

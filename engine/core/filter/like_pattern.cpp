/*
 * Runs one matching routine for both character widths, walking text and pattern together.
 */
#include "engine/core/filter/like_pattern.h"

#include <cstddef>

namespace mvr {
namespace {

// Greedy matching with one backtrack point (the last '%'): linear in the
// text for each '%', never exponential.
template <typename Char>
bool Match(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern) {
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = std::basic_string_view<Char>::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    // A '%' in the pattern is kept out of the literal comparison, or a '%' in the text would use
    // it up as an ordinary character.
    if (p < pattern.size() &&
        (pattern[p] == Char('_') || (pattern[p] != Char('%') && pattern[p] == text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == Char('%')) {
      star = p++;
      resume = t;
    } else if (star != std::basic_string_view<Char>::npos) {
      // On a mismatch the last '%' takes one more character. For aab and %ab the first try fails
      // at the second a; matching resumes there and succeeds.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Char('%')) ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesLike(std::string_view text, std::string_view pattern) { return Match(text, pattern); }
bool MatchesLike(std::u16string_view text, std::u16string_view pattern) { return Match(text, pattern); }

}  // namespace mvr

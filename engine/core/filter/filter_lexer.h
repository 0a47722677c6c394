// TMVRFilterLexer: splits a filter expression into tokens: names (bare, or
// in double quotes with "" for a quote), numbers, single-quoted text, the
// comparison operators = <> < <= > >=, parentheses. Keywords (AND, OR, NOT,
// IS, NULL, LIKE, TRUE, FALSE) are bare names recognised without regard to
// case by the parser. Any other character raises EMVRFilterSyntaxError at
// its position.
//
// Reads the text it was given, which must outlive it; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mvr {

struct TMVRFilterToken {
  enum class Kind { kEnd, kName, kQuotedName, kNumber, kText, kOperator, kOpen, kClose };

  Kind kind = Kind::kEnd;
  std::string text;  // the name, the unquoted text, the number or the operator
  std::int32_t position = 1;
  // A bare name equal to `keyword` (upper case) without regard to case.
  bool IsKeyword(std::string_view keyword) const;
};

class TMVRFilterLexer {
 public:
  explicit TMVRFilterLexer(std::string_view text) : text_(text) {}

  // The next token; kEnd (at the text's end) for ever after.
  TMVRFilterToken Next();
  std::int32_t PositionOf(std::size_t offset) const;

 private:
  TMVRFilterToken Quoted(char quote, TMVRFilterToken::Kind kind, std::size_t start);
  TMVRFilterToken Number(std::size_t start);

  std::string_view text_;
  std::size_t offset_ = 0;
};

}  // namespace mvr

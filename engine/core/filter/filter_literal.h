// TMVRFilterLiteral: a constant of the filter language: a number, a text in
// single quotes ('' stands for one quote), NULL, TRUE or FALSE. Text is kept
// as the UTF-8 the expression was written in; what it means for a field is
// decided when it meets the field (field_value.h).
//
// A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mvr {

struct TMVRFilterLiteral {
  enum class Kind { kNull, kInteger, kReal, kText, kBoolean };

  Kind kind = Kind::kNull;
  std::int64_t integer = 0;  // kInteger
  double real = 0;           // kReal
  std::string text;          // kText, UTF-8
  bool boolean = false;      // kBoolean
  // 1-based character position in the text it was read from.
  std::int32_t position = 1;

  bool IsNumber() const { return kind == Kind::kInteger || kind == Kind::kReal; }
  double AsReal() const { return kind == Kind::kInteger ? static_cast<double>(integer) : real; }
};

// Reads one whole literal (surrounding blanks allowed), as a command line
// gives a value (filter_parser.cpp, with the rest of the grammar). Anything else raises EMVRFilterSyntaxError
// (30999) at the first character that does not fit.
TMVRFilterLiteral ParseFilterLiteral(std::string_view text);

}  // namespace mvr

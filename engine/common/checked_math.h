// Overflow-checked arithmetic for sizes, offsets, counts and page numbers.
// Every function raises EMVRException(kArithmeticOverflow / kValueOutOfRange)
// instead of wrapping, so a hostile length from a file cannot turn into a
// small allocation or a wild offset.
#pragma once

#include <concepts>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {

[[noreturn]] void RaiseOverflow(std::string_view what);
[[noreturn]] void RaiseOutOfRange(std::string_view what);

// a + b, raising on overflow. `what` names the quantity for the message.
template <std::integral T>
T CheckedAdd(T a, T b, std::string_view what = "addition") {
  T result;
  if (__builtin_add_overflow(a, b, &result)) RaiseOverflow(what);
  return result;
}

template <std::integral T>
T CheckedSub(T a, T b, std::string_view what = "subtraction") {
  T result;
  if (__builtin_sub_overflow(a, b, &result)) RaiseOverflow(what);
  return result;
}

template <std::integral T>
T CheckedMul(T a, T b, std::string_view what = "multiplication") {
  T result;
  if (__builtin_mul_overflow(a, b, &result)) RaiseOverflow(what);
  return result;
}

// Converts between integer types, raising when the value does not fit.
template <std::integral To, std::integral From>
To CheckedCast(From value, std::string_view what = "conversion") {
  if (!std::in_range<To>(value)) RaiseOutOfRange(what);
  return static_cast<To>(value);
}

// Raises kLengthOutOfBounds unless 0 <= length <= remaining.
void CheckLength(long long length, long long remaining);

}  // namespace mvr

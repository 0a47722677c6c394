// Type-checked message formatting in the style of the platform's Format function.
//
// Supported conversions: %d %u %x %X (integers), %s (text), %f %g %e (floating
// point), %% (a literal percent). Each may carry "-" (left-align), a width and a
// "." precision: for %d/%u/%x the precision is the minimum number of digits
// ("%.5d" -> 00042), for %s it is the maximum length, for %f/%e/%g the number
// of decimals. An argument whose kind does not fit its conversion, too few or
// too many arguments, or a malformed specifier make TryFormat return nullopt;
// nothing is ever read from outside the given arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace platform {

template <typename T>
concept NonBoolInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// One argument of a format call: an integer, a floating-point number or text.
class FormatArg {
 public:
  // The variant is built in place, never default-built and then assigned: the
  // assignment path makes g++ -O2 with sanitizers warn about an uninitialised
  // string alternative that cannot exist.
  template <NonBoolInteger T>
  FormatArg(T value)  // NOLINT(google-explicit-constructor)
      : value_(std::in_place_type<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>,
               value) {}
  FormatArg(bool value) : value_(std::in_place_type<std::int64_t>, value) {}  // NOLINT
  FormatArg(double value) : value_(std::in_place_type<double>, value) {}      // NOLINT
  FormatArg(const char* text) : value_(std::string(text ? text : "")) {}      // NOLINT
  FormatArg(std::string_view text) : value_(std::string(text)) {}             // NOLINT
  FormatArg(const std::string& text) : value_(text) {}                        // NOLINT

  using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Formats `format` with `args`; nullopt when the arguments do not fit the format.
std::optional<std::string> TryFormat(std::string_view format, std::span<const FormatArg> args);

// As TryFormat, but raises EConvertError when the arguments do not fit.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace platform

/*
 * Expands a printf-like format string with typed arguments. TryFormat copies literal text and, at
 * each '%', lets ParseSpecifier read the flags and FormatOne pick the integer, float or text path
 * by the conversion letter. A failure at any stage travels up as nullopt, which Format turns into
 * an exception. Arguments are consumed strictly from left to right, and their number must match
 * the specifiers exactly.
 */
#include "platform/format.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/exception.h"

namespace platform {
namespace {

// -1 means the number was not given, which for the precision differs from an explicit 0.
struct Specifier {
  bool left_align = false;
  int width = -1;
  int precision = -1;
  char conversion = 0;
};

// Parses the specifier after '%' at `pos`; advances `pos` past it.
std::optional<Specifier> ParseSpecifier(std::string_view format, std::size_t& pos) {
  Specifier specifier;
  if (pos < format.size() && format[pos] == '-') {
    specifier.left_align = true;
    ++pos;
  }
  auto read_number = [&](int& out) {
    std::size_t start = pos;
    long long value = 0;
    while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
      value = value * 10 + (format[pos] - '0');
      // Testing after each digit also rules out overflow: value is at most 4096 before the step,
      // so it never exceeds 4096 * 10 + 9 = 40969.
      if (value > 4096) return false;  // no sane message needs wider fields
      ++pos;
    }
    // Without digits the target keeps its preset value: -1 for the width, 0 for the precision
    // after a bare ".".
    if (pos > start) out = static_cast<int>(value);
    return true;
  };
  if (!read_number(specifier.width)) return std::nullopt;
  if (pos < format.size() && format[pos] == '.') {
    ++pos;
    specifier.precision = 0;
    if (!read_number(specifier.precision)) return std::nullopt;
  }
  if (pos >= format.size()) return std::nullopt;
  specifier.conversion = format[pos++];
  return specifier;
}

// The width is a minimum in bytes: 42 under "%-5d" becomes "42" and three spaces, while a longer
// body passes unchanged.
std::string Pad(std::string body, const Specifier& specifier) {
  if (specifier.width > 0 && body.size() < static_cast<std::size_t>(specifier.width)) {
    std::string fill(static_cast<std::size_t>(specifier.width) - body.size(), ' ');
    body = specifier.left_align ? body + fill : fill + body;
  }
  return body;
}

std::string Digits(std::uint64_t magnitude, int base, bool upper, int min_digits) {
  const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // The loop runs at least once so that zero yields "0" rather than an empty string.
  do {
    digits.insert(digits.begin(), table[magnitude % static_cast<unsigned>(base)]);
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  if (min_digits > 0 && digits.size() < static_cast<std::size_t>(min_digits)) {
    digits.insert(0, static_cast<std::size_t>(min_digits) - digits.size(), '0');
  }
  return digits;
}

std::optional<std::string> FormatInteger(const FormatArg::Value& value, const Specifier& specifier) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (const auto* s = std::get_if<std::int64_t>(&value)) {
    negative = *s < 0;
    // Negates in unsigned arithmetic because the smallest int64 has no positive counterpart; for
    // -5 the complement is 4, and adding 1 gives 5.
    magnitude = negative ? (~static_cast<std::uint64_t>(*s) + 1) : static_cast<std::uint64_t>(*s);
  } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    magnitude = *u;
  } else {
    return std::nullopt;
  }
  switch (specifier.conversion) {
    case 'd': {
      // The sign goes in front by insert: "-" + digits makes GCC 12 at -O3 warn
      // about a memcpy overlap that cannot happen.
      std::string text = Digits(magnitude, 10, false, specifier.precision);
      // The sign comes after the zero fill and before the padding, so it does not count as a
      // digit: -42 under "%7.4d" goes from "0042" to "-0042" and then gets two leading spaces.
      if (negative) text.insert(text.begin(), '-');
      return Pad(std::move(text), specifier);
    }
    default: {
      // %u and %x of a negative value print its bit pattern: 32 bits for a
      // value in the 32-bit range, as the platform's 32-bit integers do.
      if (negative) {
        // Only the int64 alternative can set negative, so this get cannot throw. With %x, -1
        // prints ffffffff, but -2147483649 lies below the 32-bit range and prints
        // ffffffff7fffffff.
        auto s = std::get<std::int64_t>(value);
        magnitude = s >= std::numeric_limits<std::int32_t>::min() ? static_cast<std::uint32_t>(s)
                                                                  : static_cast<std::uint64_t>(s);
      }
      if (specifier.conversion == 'u')
        return Pad(Digits(magnitude, 10, false, specifier.precision), specifier);
      return Pad(Digits(magnitude, 16, specifier.conversion == 'X', specifier.precision), specifier);
    }
  }
}

std::optional<std::string> FormatFloat(const FormatArg::Value& value, const Specifier& specifier) {
  double number = 0;
  // Integers are not converted: an int argument for %f makes the whole format fail.
  if (const auto* d = std::get_if<double>(&value)) {
    number = *d;
  } else {
    return std::nullopt;
  }
  // The '*' lets snprintf take the precision as an argument, so the pattern for 'f' is simply
  // "%.*f". The width is left to Pad.
  char pattern[8] = {'%', '.', '*', specifier.conversion, 0};
  int precision = specifier.precision >= 0 ? specifier.precision : (specifier.conversion == 'g' ? 15 : 2);
  char buffer[4200];
  int n = std::snprintf(buffer, sizeof buffer, pattern, precision, number);
  // A result that does not fit is refused rather than cut: 1.5e308 under "%.4096f" needs 309 + 1 +
  // 4096 = 4406 characters, more than the buffer holds.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return Pad(std::string(buffer, static_cast<std::size_t>(n)), specifier);
}

std::optional<std::string> FormatOne(const FormatArg& arg, const Specifier& specifier) {
  switch (specifier.conversion) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
      return FormatInteger(arg.value(), specifier);
    case 'f':
    case 'g':
    case 'e':
      return FormatFloat(arg.value(), specifier);
    case 's': {
      const auto* text = std::get_if<std::string>(&arg.value());
      if (text == nullptr) return std::nullopt;
      std::string body = *text;
      if (specifier.precision >= 0 && body.size() > static_cast<std::size_t>(specifier.precision)) {
        body.resize(static_cast<std::size_t>(specifier.precision));
      }
      return Pad(std::move(body), specifier);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> TryFormat(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  std::size_t next_arg = 0;
  for (std::size_t pos = 0; pos < format.size();) {
    char c = format[pos++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // "%%" must be caught before the parser, since '%' is not a conversion FormatOne accepts;
    // "%5%" therefore fails.
    if (pos < format.size() && format[pos] == '%') {
      out.push_back('%');
      ++pos;
      continue;
    }
    auto specifier = ParseSpecifier(format, pos);
    // The count is checked before args is indexed, so a surplus specifier ends in nullopt.
    if (!specifier || next_arg >= args.size()) return std::nullopt;
    auto piece = FormatOne(args[next_arg++], *specifier);
    if (!piece) return std::nullopt;
    out += *piece;
  }
  if (next_arg != args.size()) return std::nullopt;
  return out;
}

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  auto text = TryFormat(format, std::span<const FormatArg>(args.begin(), args.size()));
  if (!text) {
    throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
  }
  return *text;
}

}  // namespace platform

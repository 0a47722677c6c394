#include "tools/mvrdb/field_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/types/date_time.h"

namespace mvrdb {
namespace {

template <typename T>
std::optional<T> ParseWhole(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string JsonDouble(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<double> ParseJsonDouble(std::string_view text, bool quoted) {
  if (quoted) {
    if (text == "NaN") return std::nan("");
    if (text == "Infinity") return HUGE_VAL;
    if (text == "-Infinity") return -HUGE_VAL;
    return std::nullopt;
  }
  // from_chars gives result_out_of_range for values past the double range
  // and also for those below its smallest denormal; neither is stored.
  // from_chars also reads "nan" and "inf", which are no JSON numbers.
  const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  if (first >= text.size() || text[first] < '0' || text[first] > '9') return std::nullopt;
  return ParseWhole<double>(text);
}

std::string DateText(std::int32_t day_number) {
  std::int32_t year = 0, month = 0, day = 0;
  mvr::CivilOfDayNumber(day_number, year, month, day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

std::optional<std::int32_t> ParseDateText(std::string_view text) {
  // "[-]Y...Y-MM-DD": the month and day are the last five characters.
  if (text.size() < 7 || text.size() > 16 || text[text.size() - 3] != '-' || text[text.size() - 6] != '-') {
    return std::nullopt;
  }
  const auto year = ParseWhole<std::int32_t>(text.substr(0, text.size() - 6));
  const auto month = ParseWhole<std::int32_t>(text.substr(text.size() - 5, 2));
  const auto day = ParseWhole<std::int32_t>(text.substr(text.size() - 2));
  // Years far outside the calendar's range would overflow the day number.
  if (!year || !month || !day || *year < -999999 || *year > 999999 || *month < 1 || *month > 12 || *day < 1 ||
      *day > 31) {
    return std::nullopt;
  }
  const std::int32_t day_number = mvr::DayNumberOfCivil(*year, *month, *day);
  if (DateText(day_number) != text) return std::nullopt;
  return day_number;
}

std::string TimeText(std::int32_t ms) {
  char buffer[32];
  if (ms < 0 || ms >= 86400000) {
    std::snprintf(buffer, sizeof buffer, "%d", ms);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
  }
  return buffer;
}

std::optional<std::int32_t> ParseTimeText(std::string_view text) {
  std::optional<std::int32_t> ms;
  if (text.size() == 12 && text[2] == ':' && text[5] == ':' && text[8] == '.') {
    const auto h = ParseWhole<std::int32_t>(text.substr(0, 2));
    const auto m = ParseWhole<std::int32_t>(text.substr(3, 2));
    const auto s = ParseWhole<std::int32_t>(text.substr(6, 2));
    const auto f = ParseWhole<std::int32_t>(text.substr(9, 3));
    if (h && m && s && f && *h >= 0 && *h < 24 && *m >= 0 && *m < 60 && *s >= 0 && *s < 60 && *f >= 0) {
      ms = ((*h * 60 + *m) * 60 + *s) * 1000 + *f;
    }
  } else {
    ms = ParseWhole<std::int32_t>(text);
  }
  if (!ms || TimeText(*ms) != text) return std::nullopt;
  return ms;
}

}  // namespace mvrdb

// Fuzzes TryFormat with arbitrary format strings and argument lists: it must
// never read outside its arguments, and text without a '%' formats to itself.
//
// Input: byte 0 chooses up to four argument kinds (two bits each: signed,
// unsigned, double, text); the next 8 bytes seed the argument values; the rest
// is the format.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::uint8_t kinds = data[0];
  std::int64_t seed;
  std::memcpy(&seed, data + 1, sizeof seed);
  std::string_view format(reinterpret_cast<const char*>(data + 9), size - 9);

  std::vector<platform::FormatArg> args;
  const std::size_t count = kinds >> 6 & 3;
  for (std::size_t i = 0; i <= count && i < 4; ++i) {
    switch (kinds >> (2 * i) & 3) {
      case 0:
        args.emplace_back(seed);
        break;
      case 1:
        args.emplace_back(static_cast<std::uint64_t>(seed));
        break;
      case 2:
        args.emplace_back(static_cast<double>(seed) / 3.0);
        break;
      default:
        args.emplace_back(format.substr(0, static_cast<std::size_t>(seed & 31)));
        break;
    }
  }
  auto text = platform::TryFormat(format, args);
  if (format.find('%') == std::string_view::npos && args.empty() && (!text || *text != format)) std::abort();
  auto without_args = platform::TryFormat(format, {});
  if (format.find('%') == std::string_view::npos && (!without_args || *without_args != format)) std::abort();
  return 0;
}

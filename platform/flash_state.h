// The movie control's persisted state: the bytes its Save writes and its Load
// reads. Two forms share one property block:
//
//   saved state (Save):                     state with a movie (Load only):
//   | off | size | content             |    | off   | size | content           |
//   | 0   | 4    | 67 55 66 55         |    | 0     | 4    | 66 55 66 55       |
//   | 4   | ...  | property block      |    | 4     | 4    | L (LE)            |
//                                           | 8     | L    | movie ("FWS"...)  |
//                                           | 8 + L | ...  | property block    |
//
//   property block:
//   | off | size | content                                  |
//   | 0   | 4    | format version, 1 (LE)                   |
//   | 4   | 1    | Menu (0 or 1)                            |
//   | 5   | 1    | EmbedMovie (0 or 1)                      |
//   | 6   | 1    | Loop (0 or 1)                            |
//   | 7   | 4    | N, length of the Movie property (LE)     |
//   | 11  | N    | Movie property, UTF-8                    |
//   anything after it is ignored.
//
// Pure functions over bytes; every length read is bounded by the input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace platform {

// Raised by Load for a state it cannot read.
class EFlashStateError : public Exception {
 public:
  using Exception::Exception;
};

struct TFlashProperties {
  bool menu = true;
  bool embed_movie = false;
  bool loop = true;
  std::string movie;
};

// The parsed state: the properties and, for the second form, the movie as a
// view into the parsed bytes (no copy is made; it lives as long as they do).
struct TFlashState {
  TFlashProperties properties;
  std::optional<std::span<const std::uint8_t>> movie;
};

inline constexpr std::uint32_t kFlashStateVersion = 1;
inline constexpr std::size_t kMaxMoviePropertyLength = 64 * 1024;

// The bytes Save writes for `properties`.
std::vector<std::uint8_t> SaveFlashState(const TFlashProperties& properties);

// Parses either form; raises EFlashStateError for an unknown marker, a wrong
// version or a length beyond the input.
TFlashState LoadFlashState(std::span<const std::uint8_t> state);

}  // namespace platform

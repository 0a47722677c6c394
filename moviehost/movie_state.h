// The byte work of loading a movie from memory into the movie control: turning
// the movie held in a stream into an uncompressed movie, and splicing it into
// the state the control saved, so that the control's Load shows it without a
// file. Pure functions over bytes; no control or display is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/memory_stream.h"
#include "platform/stream.h"

namespace moviehost {

// Raised when a compressed movie's zlib data is corrupt; carries zlib's message.
class EZDecompressionError : public platform::EStreamError {
 public:
  using platform::EStreamError::EStreamError;
};

// The largest movie accepted from memory (uncompressed length): bounds what a
// forged length field can make us allocate.
inline constexpr std::uint32_t kMaxMovieLength = 1u << 30;

// The uncompressed movie to splice: `length` bytes of `stream` from its
// current position. `inflated` owns the bytes when the input was compressed.
struct MovieSource {
  std::unique_ptr<platform::TMemoryStream> inflated;
  platform::TStream* stream = nullptr;
  std::uint32_t length = 0;
};

// Reads the movie at `input`'s position P.
//  - "CWS" (43 57 53): builds the uncompressed movie T:
//      | offset | size  | content                                           |
//      | 0      | 3     | "FWS"                                             |
//      | 3      | 1     | version byte of the input                         |
//      | 4      | 4     | L, the input's bytes 4..7 unchanged (LE)          |
//      | 8      | L - 8 | the zlib stream at input byte 8, inflated         |
//    Surplus inflated bytes are left unread.
//  - anything else: the bytes are not examined; the movie is `input` from P to
//    its end, and `input` is moved back to P.
// The caller keeps `input`, which must outlive the result when not compressed.
// Raises platform::EReadError "Stream read error" for fewer than 3 bytes or a
// short inflated body, platform::EStreamError for L <= 8 or a movie over
// kMaxMovieLength, EZDecompressionError for corrupt zlib data.
MovieSource ReadMovieSource(platform::TStream& input);

// For a "CWS" movie at `input`'s position P: checks it as ReadMovieSource
// would, with the same errors, by inflating its L - 8 bytes without keeping
// them; moves `input` back to P and returns L. For any other first three
// bytes: nullopt, `input` back at P. Fewer than 3 bytes: platform::EReadError.
std::optional<std::uint32_t> CheckCompressedMovie(platform::TStream& input);

// The movie as it comes: `input` from its position to its end, unexamined.
// Raises platform::EStreamError for more than kMaxMovieLength bytes.
MovieSource AsItComes(platform::TStream& input);

// Writes the composed state C to `out`, where M = `saved_state`:
//   | offset | size         | content                    |
//   | 0      | 1            | 0x66                       |
//   | 1      | 3            | M bytes 1..3               |
//   | 4      | 4            | L (LE)                     |
//   | 8      | L            | the movie (from `source`)  |
//   | 8 + L  | size(M) - 4  | M from byte 4 to its end   |
// Raises platform::EReadError when M has fewer than 4 bytes or the source
// fewer than L bytes.
void ComposeMovieState(MovieSource& source, std::span<const std::uint8_t> saved_state,
                       platform::TStream& out);

// Room a buffer needs before its movie for ComposeMovieStateInPlace.
inline constexpr std::size_t kMovieStateHeadroom = 8;

// Composes C inside `buffer` itself, whose bytes from `movie_offset` to its end
// are the movie: writes the marker and the length into the `movie_offset` >=
// kMovieStateHeadroom bytes before the movie and appends M from its byte 4
// on. The buffer is not reallocated when its capacity holds the appended part,
// so the movie stays where it was read. Returns where C starts (`movie_offset`
// - 8). Raises platform::EReadError when M has fewer than 4 bytes,
// platform::EStreamError when there is no room before the movie or the movie
// is over kMaxMovieLength.
std::size_t ComposeMovieStateInPlace(std::vector<std::uint8_t>& buffer, std::size_t movie_offset,
                                     std::span<const std::uint8_t> saved_state);

// The whole composition in one call: the movie bytes as they come (plain or
// compressed) and the control's saved state in, the state to Load out.
std::vector<std::uint8_t> ComposeMovieState(std::span<const std::uint8_t> movie,
                                            std::span<const std::uint8_t> saved_state);

}  // namespace moviehost

/*
 * Writes and parses the movie control's state as little-endian bytes. SaveFlashState emits the
 * form without a movie; LoadFlashState reads the marker, takes the embedded movie if the marker
 * announces one, then parses the properties the same way for both forms. Parsing runs through one
 * Reader whose offset moves with each call, so the order of the calls is the layout.
 */
#include "platform/flash_state.h"

#include "platform/format.h"

namespace platform {
namespace {

constexpr std::uint8_t kSavedMarker[4] = {0x67, 0x55, 0x66, 0x55};
constexpr std::uint8_t kMovieMarker[4] = {0x66, 0x55, 0x66, 0x55};

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads from a span with every length checked against what remains.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> Take(std::size_t count, const char* what) {
    // Compared with what remains rather than as offset_ + count, which could wrap for a huge
    // count. offset_ never passes the size, so the subtraction cannot wrap.
    if (count > bytes_.size() - offset_) {
      throw EFlashStateError(Format("Movie control state is truncated (%s)", {what}));
    }
    auto part = bytes_.subspan(offset_, count);
    offset_ += count;
    return part;
  }
  std::uint32_t Le32(const char* what) {
    auto b = Take(4, what);
    // Each byte is widened to 32 unsigned bits before its shift. The bytes 01 02 00 00 give
    // 0x0201, which is 513.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  }
  bool Flag(const char* what) {
    std::uint8_t b = Take(1, what)[0];
    if (b > 1) throw EFlashStateError(Format("Movie control state has an invalid %s flag", {what}));
    return b == 1;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

std::vector<std::uint8_t> SaveFlashState(const TFlashProperties& p) {
  std::vector<std::uint8_t> out(kSavedMarker, kSavedMarker + 4);
  PutLe32(out, kFlashStateVersion);
  out.push_back(p.menu ? 1 : 0);
  out.push_back(p.embed_movie ? 1 : 0);
  out.push_back(p.loop ? 1 : 0);
  // A longer path is cut to the limit LoadFlashState enforces, so a saved state can be loaded
  // again: 70000 bytes are written as 65536.
  std::size_t length = std::min(p.movie.size(), kMaxMoviePropertyLength);
  PutLe32(out, static_cast<std::uint32_t>(length));
  out.insert(out.end(), p.movie.begin(), p.movie.begin() + static_cast<std::ptrdiff_t>(length));
  return out;
}

TFlashState LoadFlashState(std::span<const std::uint8_t> state) {
  Reader reader(state);
  auto marker = reader.Take(4, "marker");
  TFlashState result;
  if (std::equal(marker.begin(), marker.end(), kMovieMarker)) {
    std::uint32_t length = reader.Le32("movie length");
    result.movie = reader.Take(length, "movie");
  } else if (!std::equal(marker.begin(), marker.end(), kSavedMarker)) {
    throw EFlashStateError("Movie control state has an unknown marker");
  }
  std::uint32_t version = reader.Le32("version");
  if (version != kFlashStateVersion) {
    throw EFlashStateError(Format("Movie control state version %u is not supported", {version}));
  }
  result.properties.menu = reader.Flag("Menu");
  result.properties.embed_movie = reader.Flag("EmbedMovie");
  result.properties.loop = reader.Flag("Loop");
  std::uint32_t movie_length = reader.Le32("Movie length");
  // Checked before Take, so a length over the limit is refused even when the input holds that many
  // bytes.
  if (movie_length > kMaxMoviePropertyLength)
    throw EFlashStateError("Movie control state has a too long Movie");
  auto movie = reader.Take(movie_length, "Movie");
  result.properties.movie.assign(movie.begin(), movie.end());
  return result;
}

}  // namespace platform

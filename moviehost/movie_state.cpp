/*
 * Builds a byte sequence that holds a movie between an 8-byte head and the tail of a saved control
 * state. A MovieSource hands over the movie as a stream and a length: ReadMovieSource inflates a
 * compressed movie into memory, while AsItComes passes the input on unexamined. ComposeMovieState
 * copies the movie from the stream's current position, so the source must stand at the movie's
 * first byte. ComposeMovieStateInPlace instead puts head and tail around a movie that already lies
 * in a buffer.
 */
#include "moviehost/movie_state.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/format.h"

namespace moviehost {
namespace {

constexpr std::array<std::uint8_t, 3> kCompressedSignature = {0x43, 0x57, 0x53};  // "CWS"
constexpr std::array<std::uint8_t, 3> kPlainSignature = {0x46, 0x57, 0x53};       // "FWS"
constexpr std::uint32_t kHeaderSize = 8;
constexpr std::int32_t kChunk = 64 * 1024;

// Takes 64 bits so that a stream size is compared with the limit before it is narrowed to 32 bits.
void CheckLength(std::uint64_t length) {
  if (length > kMaxMovieLength) {
    throw platform::EStreamError(
        platform::Format("Movie length %u exceeds the limit of %u bytes", {length, kMaxMovieLength}));
  }
}

// Releases zlib's state on every path.
class Inflater {
 public:
  Inflater() {
    int rc = inflateInit(&z_);
    if (rc != Z_OK) throw EZDecompressionError(zError(rc));
  }
  // A copy would share zlib's internal state, and both destructors would then release it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&z_); }

  // Inflates from `input` until `wanted` bytes went to `out`; reads the input
  // in chunks, so a few bytes past the zlib stream may be consumed.
  void InflateExactly(platform::TStream& input, std::uint32_t wanted, platform::TStream& out) {
    std::vector<std::uint8_t> in(kChunk);
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint32_t done = 0;
    bool ended = false;
    while (done < wanted) {
      // Input is read only when the last chunk is used up; what a full output buffer left unread
      // stays in z_ for the next round.
      if (z_.avail_in == 0 && !ended) {
        std::int32_t n = input.Read(in.data(), kChunk);
        if (n <= 0) throw platform::EReadError("Stream read error");
        z_.next_in = in.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      if (ended) throw platform::EReadError("Stream read error");
      // Capping the room keeps the output from passing `wanted`. For 100000 bytes, a full first
      // round gives 65536 and leaves room for 34464.
      std::uint32_t room = std::min<std::uint32_t>(wanted - done, kChunk);
      z_.next_out = buffer.data();
      z_.avail_out = room;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc == Z_BUF_ERROR) {
        // No progress possible with what we gave; more input comes next round.
        if (z_.avail_in != 0) throw platform::EReadError("Stream read error");
      } else if (rc != Z_OK) {
        throw EZDecompressionError(z_.msg ? z_.msg : zError(rc));
      }
      std::uint32_t produced = room - z_.avail_out;
      out.WriteBuffer(buffer.data(), static_cast<std::int32_t>(produced));
      done += produced;
      // The zlib stream ended before the length promised in the header was reached, so the movie
      // is incomplete.
      if (ended && done < wanted) throw platform::EReadError("Stream read error");
    }
  }

 private:
  z_stream z_{};
};

// Takes what it is given and keeps nothing: the target of a check-only inflate.
class TDiscardStream : public platform::TStream {
 public:
  using platform::TStream::Seek;
  void SetSize64(std::int64_t) override {}
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  // Reports all bytes as taken, so the inflate loop runs just as it would with a real target.
  std::int32_t Write(const void*, std::int32_t count) override { return count; }
  std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return 0; }
};

// Reads version and length after "CWS" into `version_and_length`; returns the checked length L.
std::uint32_t ReadCompressedHeader(platform::TStream& input,
                                   std::array<std::uint8_t, 5>& version_and_length) {
  input.ReadBuffer(version_and_length.data(), 5);
  // The length is little-endian and follows the version byte: 2C 01 00 00 gives 300. It counts the
  // uncompressed movie including its 8 header bytes.
  std::uint32_t length = std::uint32_t{version_and_length[1]} | std::uint32_t{version_and_length[2]} << 8 |
                         std::uint32_t{version_and_length[3]} << 16 |
                         std::uint32_t{version_and_length[4]} << 24;
  // A length of 8 would leave no body, and a smaller one would make the callers' length -
  // kHeaderSize wrap around to a huge count.
  if (length <= kHeaderSize) {
    throw platform::EStreamError(platform::Format("Invalid compressed movie length %u", {length}));
  }
  CheckLength(length);
  return length;
}

}  // namespace

// Proves by a full inflate that the compressed movie delivers its stated length, without keeping
// the output. Returns that length, or nullopt for another signature; in both cases the input is
// back at its starting position. An exception leaves the position where reading stopped.
std::optional<std::uint32_t> CheckCompressedMovie(platform::TStream& input) {
  std::int64_t start = input.Position();
  std::array<std::uint8_t, 3> signature{};
  input.ReadBuffer(signature.data(), 3);
  if (signature != kCompressedSignature) {
    input.SetPosition(start);
    return std::nullopt;
  }
  std::array<std::uint8_t, 5> version_and_length{};
  std::uint32_t length = ReadCompressedHeader(input, version_and_length);
  TDiscardStream discard;
  Inflater inflater;
  inflater.InflateExactly(input, length - kHeaderSize, discard);
  input.SetPosition(start);
  return length;
}

MovieSource ReadMovieSource(platform::TStream& input) {
  std::int64_t start = input.Position();
  std::array<std::uint8_t, 3> signature{};
  input.ReadBuffer(signature.data(), 3);
  MovieSource source;
  if (signature != kCompressedSignature) {
    input.SetPosition(start);
    std::int64_t length = input.Size() - start;
    CheckLength(static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)));
    // The source only borrows the input here, so the input must outlive it. In the compressed case
    // below the source owns its stream through `inflated`.
    source.stream = &input;
    source.length = static_cast<std::uint32_t>(length);
    return source;
  }
  std::array<std::uint8_t, 5> version_and_length{};
  std::uint32_t length = ReadCompressedHeader(input, version_and_length);
  auto movie = std::make_unique<platform::TMemoryStream>();
  movie->Reserve(std::min<std::uint32_t>(length, 64u << 20));  // the length is not trusted yet
  // The copy becomes a plain movie: only the signature changes, since the length field already
  // gives the uncompressed size. 3 + 5 + (length - 8) bytes add up to `length`.
  movie->WriteBuffer(kPlainSignature.data(), 3);
  movie->WriteBuffer(version_and_length.data(), 5);
  Inflater inflater;
  inflater.InflateExactly(input, length - kHeaderSize, *movie);
  movie->SetPosition(0);
  // Moving the unique_ptr below hands over ownership but leaves the object in place, so this
  // pointer stays valid.
  source.stream = movie.get();
  source.length = length;
  source.inflated = std::move(movie);
  return source;
}

namespace {

// The 8 bytes in front of the movie: 0x66, M bytes 1..3, L.
std::array<std::uint8_t, kMovieStateHeadroom> StateHead(std::span<const std::uint8_t> saved_state,
                                                        std::uint32_t length) {
  // Bytes 1 to 3 go into the head and byte 0 is replaced by 0x66. The check also covers the
  // callers, which skip the first 4 bytes of the state.
  if (saved_state.size() < 4) throw platform::EReadError("Stream read error");
  return {0x66,
          saved_state[1],
          saved_state[2],
          saved_state[3],
          static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 24)};
}

}  // namespace

void ComposeMovieState(MovieSource& source, std::span<const std::uint8_t> saved_state,
                       platform::TStream& out) {
  std::uint32_t length = source.length;
  const auto head = StateHead(saved_state, length);
  out.WriteBuffer(head.data(), static_cast<std::int32_t>(head.size()));
  // Advances the source stream, so composing from the same source again needs a rewind first.
  if (length > 0) out.CopyFrom(*source.stream, length);
  std::span<const std::uint8_t> rest = saved_state.subspan(4);
  std::size_t offset = 0;
  while (offset < rest.size()) {
    // Written in chunks because WriteBuffer takes a 32-bit count, while the span's size may be
    // larger.
    auto n = static_cast<std::int32_t>(std::min<std::size_t>(rest.size() - offset, kChunk));
    out.WriteBuffer(rest.data() + offset, n);
    offset += static_cast<std::size_t>(n);
  }
}

MovieSource AsItComes(platform::TStream& input) {
  std::int64_t length = input.Size() - input.Position();
  CheckLength(static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)));
  MovieSource source;
  source.stream = &input;
  source.length = static_cast<std::uint32_t>(std::max<std::int64_t>(length, 0));
  return source;
}

// Expects the movie to run from `movie_offset` to the end of the buffer, with at least 8 spare
// bytes before it. With offset 10 and 1010 bytes, the length is 1000 and the head fills bytes 2 to
// 9; the result is 2, where the composed state begins.
std::size_t ComposeMovieStateInPlace(std::vector<std::uint8_t>& buffer, std::size_t movie_offset,
                                     std::span<const std::uint8_t> saved_state) {
  if (movie_offset < kMovieStateHeadroom || movie_offset > buffer.size()) {
    throw platform::EStreamError("No room before the movie for the control's state");
  }
  const std::size_t length = buffer.size() - movie_offset;
  CheckLength(length);
  // Built before the buffer is touched, so a state that is too short throws and leaves the buffer
  // unchanged.
  const auto head = StateHead(saved_state, static_cast<std::uint32_t>(length));
  const std::size_t start = movie_offset - kMovieStateHeadroom;
  std::copy(head.begin(), head.end(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
  // May reallocate, which invalidates pointers into the buffer; `saved_state` must therefore not
  // be a view of it.
  buffer.insert(buffer.end(), saved_state.begin() + 4, saved_state.end());
  return start;
}

std::vector<std::uint8_t> ComposeMovieState(std::span<const std::uint8_t> movie,
                                            std::span<const std::uint8_t> saved_state) {
  platform::TMemoryStream input(movie);
  MovieSource source = ReadMovieSource(input);
  platform::TMemoryStream out;
  // The 8-byte head replaces 4 bytes of the state, hence the extra 4: a 1000-byte movie and a
  // 20-byte state give 8 + 1000 + 16 = 1024.
  out.Reserve(std::size_t{source.length} + saved_state.size() + 4);
  ComposeMovieState(source, saved_state, out);
  return out.Release();
}

}  // namespace moviehost

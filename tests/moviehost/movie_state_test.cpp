/*
 * Checks how a movie is spliced into a control's saved state: four marker bytes with the first
 * turned into 0x66, the movie's length in four little-endian bytes, the movie, then the saved
 * state from its fifth byte on. The helpers build plain and compressed movies whose declared
 * length can disagree with their content. The copying ComposeMovieState inflates a compressed
 * movie, while ComposeMovieStateInPlace leaves it compressed and writes around it in the caller's
 * buffer. Malformed movies go both to the copying composition and to CheckCompressedMovie, which
 * must fail with the same message.
 */
#include "moviehost/movie_state.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/flash_state.h"
#include "tests/support/sample_movies.h"

namespace moviehost {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The shifts fix the byte order whatever the host's own is: 500 is 0x01F4 and gives F4 01 00 00.
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A plain movie of `length` bytes: "FWS", version, length, then a pattern.
Bytes PlainMovie(std::uint32_t length, std::uint8_t version = 6) {
  Bytes movie = Concat({{0x46, 0x57, 0x53, version}, Le32(length)});
  // Neighbouring bytes differ by 7 and, as 7 is odd, the pattern repeats only after 256 bytes, so
  // a splice that is off by a few bytes shows in the comparisons. The header takes 8 bytes even
  // when `length` is smaller.
  for (std::uint32_t i = 8; i < length; ++i) movie.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return movie;
}

Bytes Deflate(const Bytes& data) {
  // `size` goes in as the room available, the worst case for this input, and comes back as the
  // number of bytes written, which is why `out` is cut to it afterwards.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// The compressed form of `plain` whose length field says `declared`.
Bytes CompressedMovie(const Bytes& plain, std::uint32_t declared) {
  // The 8 header bytes stay outside the zlib data, so `plain` must have at least 8. Its version
  // byte is carried over; its length field gives way to `declared`.
  Bytes body(plain.begin() + 8, plain.end());
  return Concat({{0x43, 0x57, 0x53, plain[3]}, Le32(declared), Deflate(body)});
}

const Bytes kSaved = {0x67, 0x55, 0x66, 0x55, 1, 2, 3, 4, 5};

TEST(MovieStateTest, PlainMovieSplicedBetweenMarkerAndRest) {
  Bytes movie = PlainMovie(500);
  Bytes state = ComposeMovieState(movie, kSaved);
  // 4 marker + 4 length + 500 movie + 5 remaining saved bytes = 513, the same as 504 + 9.
  ASSERT_EQ(state.size(), 504 + kSaved.size());
  EXPECT_EQ(Bytes(state.begin(), state.begin() + 4), (Bytes{0x66, 0x55, 0x66, 0x55}));
  EXPECT_EQ(Bytes(state.begin() + 4, state.begin() + 8), Le32(500));
  EXPECT_EQ(Bytes(state.begin() + 8, state.begin() + 508), movie);
  EXPECT_EQ(Bytes(state.begin() + 508, state.end()), (Bytes{1, 2, 3, 4, 5}));
}

TEST(MovieStateTest, CompressedMovieInflatedWithHeaderBytesKept) {
  Bytes plain = PlainMovie(1000, 9);
  MovieSource source;
  platform::TMemoryStream input(CompressedMovie(plain, 1000));
  source = ReadMovieSource(input);
  ASSERT_EQ(source.length, 1000u);
  ASSERT_TRUE(source.inflated);
  EXPECT_EQ(Bytes(source.inflated->Bytes().begin(), source.inflated->Bytes().end()), plain);
  Bytes state = ComposeMovieState(CompressedMovie(plain, 1000), kSaved);
  EXPECT_EQ(state.size(), 1000 + kSaved.size() + 4);
  EXPECT_EQ(Bytes(state.begin() + 8, state.begin() + 1008), plain);
}

TEST(MovieStateTest, SurplusInflatedBytesAreLeftUnread) {
  Bytes plain = PlainMovie(1000);
  // The zlib data holds 992 bytes, but a declared 600 asks for 600 - 8 = 592 of them; the other
  // 400 are dropped without an error.
  Bytes state = ComposeMovieState(CompressedMovie(plain, 600), kSaved);
  ASSERT_EQ(state.size(), 600 + kSaved.size() + 4);
  EXPECT_EQ(Bytes(state.begin() + 4, state.begin() + 8), Le32(600));
  Bytes expected(plain.begin(), plain.begin() + 600);
  // The inflated movie carries the declared length in its own header too, so the 1000 that
  // PlainMovie wrote there has to become 600 before comparing.
  std::memcpy(expected.data() + 4, Le32(600).data(), 4);
  EXPECT_EQ(Bytes(state.begin() + 8, state.begin() + 608), expected);
}

TEST(MovieStateTest, OtherSignaturePassedUnchangedFromStreamPosition) {
  Bytes junk = {'x', 'y', 'z', 'A', 'B', 'C', 'D', 'E', 'F', 'G'};
  platform::TMemoryStream input(junk);
  input.SetPosition(2);
  MovieSource source = ReadMovieSource(input);
  EXPECT_FALSE(source.inflated);
  EXPECT_EQ(source.length, 8u);
  EXPECT_EQ(input.Position(), 2);
  platform::TMemoryStream out;
  ComposeMovieState(source, kSaved, out);
  Bytes state(out.Bytes().begin(), out.Bytes().end());
  EXPECT_EQ(Bytes(state.begin() + 8, state.begin() + 16), Bytes(junk.begin() + 2, junk.end()));
}

TEST(MovieStateTest, SavedStateMarkerBytesOneToThreeCopied) {
  Bytes saved = {0x67, 0xAA, 0xBB, 0xCC};
  Bytes state = ComposeMovieState(PlainMovie(9), saved);
  EXPECT_EQ(Bytes(state.begin(), state.begin() + 4), (Bytes{0x66, 0xAA, 0xBB, 0xCC}));
  // This saved state ends with its marker, so nothing follows the movie: 9 movie + 4 marker + 4
  // length bytes.
  EXPECT_EQ(state.size(), 9u + 4 + 4);
}

struct BadMovie {
  const char* name;
  Bytes movie;
  const char* message;  // exact message of the error raised
};

TEST(MovieStateTest, MalformedInputRaisesExactErrors) {
  Bytes plain = PlainMovie(1000);
  Bytes truncated = CompressedMovie(plain, 1000);
  truncated.resize(truncated.size() / 2);
  Bytes corrupt = CompressedMovie(plain, 1000);
  // Index 8 is the first byte behind the header. zlib wants its first two bytes, read as a 16-bit
  // number, to divide by 31; level 9 writes 0x78 0xDA, and 0x00DA = 218 leaves 1.
  corrupt[8] = 0x00;  // zlib header check fails
  // The rows with length 8, length 0 and the forged length have no zlib data at all, so their
  // messages show that the length is judged before the body is read. "body too short" declares
  // 5000 where only 1000 bytes can come out.
  const std::vector<BadMovie> cases = {
      {"empty", {}, "Stream read error"},
      {"two bytes", {0x46, 0x57}, "Stream read error"},
      {"CWS without length", {0x43, 0x57, 0x53, 6, 0}, "Stream read error"},
      {"length 8", Concat({{0x43, 0x57, 0x53, 6}, Le32(8)}), "Invalid compressed movie length 8"},
      {"length 0", Concat({{0x43, 0x57, 0x53, 6}, Le32(0)}), "Invalid compressed movie length 0"},
      {"body too short", CompressedMovie(plain, 5000), "Stream read error"},
      {"truncated zlib", truncated, "Stream read error"},
      {"corrupt zlib", corrupt, "incorrect header check"},
      {"forged length", Concat({{0x43, 0x57, 0x53, 6}, Le32(0xFFFFFFF0u)}),
       "Movie length 4294967280 exceeds the limit of 1073741824 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ComposeMovieState(c.movie, kSaved);
      ADD_FAILURE() << "no error";
    } catch (const platform::EStreamError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The check that lets a compressed movie through as it is raises the same.
    try {
      platform::TMemoryStream input(c.movie);
      CheckCompressedMovie(input);
      ADD_FAILURE() << "no error from the check";
    } catch (const platform::EStreamError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(MovieStateTest, CheckOfACompressedMovieGivesItsLengthAndLeavesTheStreamWhereItWas) {
  Bytes plain = PlainMovie(1000);
  struct Case {
    const char* name;
    Bytes movie;
    std::optional<std::uint32_t> length;
  };
  const Case cases[] = {{"compressed", CompressedMovie(plain, 1000), 1000u},
                        {"surplus inflated bytes", CompressedMovie(plain, 600), 600u},
                        {"plain", plain, std::nullopt},
                        {"other signature", {'x', 'y', 'z', 'w'}, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The three bytes in front put the start at 3, so a check that went back to 0 instead of to
    // where it began would be caught.
    Bytes padded = Concat({{1, 2, 3}, c.movie});
    platform::TMemoryStream input(padded);
    input.SetPosition(3);
    EXPECT_EQ(CheckCompressedMovie(input), c.length);
    EXPECT_EQ(input.Position(), 3);
    MovieSource source = AsItComes(input);
    // AsItComes counts the bytes left in the stream, still compressed, and not the declared
    // length.
    EXPECT_EQ(source.length, c.movie.size());
    EXPECT_FALSE(source.inflated);
  }
}

TEST(MovieStateTest, ShortSavedStateIsAReadError) {
  EXPECT_THROW(ComposeMovieState(PlainMovie(20), Bytes{0x67, 0x55, 0x66}), platform::EReadError);
}

TEST(MovieStateTest, RealCompressedSamplesInflateToDeclaredLength) {
  MVR_REQUIRE_SAMPLE_MOVIES("swfdec-fscommand-7.swf", "gnash-test_shape_tweening.swf", "swfdec-fillstyle-order.swf");
  // Real movies from other players' test suites, beside the repository.
  for (const char* name :
       {"swfdec-fscommand-7.swf", "gnash-test_shape_tweening.swf", "swfdec-fillstyle-order.swf"}) {
    SCOPED_TRACE(name);
    Bytes file = test_support::ReadSampleMovie(name);
    // The last byte is cast before its shift: as an int, a value of 0x80 or more moved up by 24
    // would reach the sign bit.
    std::uint32_t declared =
        file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::uint32_t>(file[7]) << 24;
    Bytes state = ComposeMovieState(file, kSaved);
    EXPECT_EQ(state.size(), declared + kSaved.size() + 4);
    EXPECT_EQ(Bytes(state.begin() + 8, state.begin() + 11), (Bytes{0x46, 0x57, 0x53}));
  }
}

TEST(MovieStateTest, SplicedMovieIsLoadedWithTheSavedProperties) {
  platform::TFlashProperties p;
  p.menu = false;
  Bytes movie = {'F', 'W', 'S', 6, 10, 0, 0, 0, 0xAB, 0xCD};
  // `composed` must outlive `state`, because the loaded movie points into the bytes it was parsed
  // from; the in-place test below compares those pointers.
  Bytes composed = ComposeMovieState(movie, platform::SaveFlashState(p));
  platform::TFlashState state = platform::LoadFlashState(composed);
  ASSERT_TRUE(state.movie);
  EXPECT_EQ(Bytes(state.movie->begin(), state.movie->end()), movie);
  EXPECT_FALSE(state.properties.menu);
}

}  // namespace
}  // namespace moviehost

namespace moviehost {
namespace {

// Composed in place: the same bytes as the copying composition, in the buffer
// the movie was put in, the movie left where it lies.
TEST(MovieStateTest, InPlaceCompositionKeepsTheMovieWhereItWasRead) {
  const Bytes saved = platform::SaveFlashState(platform::TFlashProperties{});
  struct Case {
    const char* name;
    Bytes movie;
    std::size_t before;
  };
  const Case cases[] = {{"plain, exact room", PlainMovie(500), kMovieStateHeadroom},
                        {"compressed, exact room", CompressedMovie(PlainMovie(1000), 1000), kMovieStateHeadroom},
                        {"more room than needed", PlainMovie(64), kMovieStateHeadroom + 5},
                        {"empty movie", {}, kMovieStateHeadroom}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer;
    // Reserving everything up front keeps `movie_at` valid: were the saved bytes appended beyond
    // the capacity, the vector would reallocate and the movie would move. The sum is four more
    // than needed, since the saved marker goes in front of the movie.
    buffer.reserve(c.before + c.movie.size() + saved.size());
    buffer.resize(c.before);
    buffer.insert(buffer.end(), c.movie.begin(), c.movie.end());
    const std::uint8_t* movie_at = buffer.data() + c.before;
    std::size_t start = ComposeMovieStateInPlace(buffer, c.before, saved);
    EXPECT_EQ(start, c.before - kMovieStateHeadroom);
    EXPECT_EQ(buffer.data() + c.before, movie_at) << "the buffer moved";
    Bytes composed(buffer.begin() + static_cast<std::ptrdiff_t>(start), buffer.end());
    // The length is that of the bytes as they lie, so the compressed row has its compressed size
    // here. An empty movie gets length 0, where the copying composition raises a read error.
    Bytes expected = Concat({{0x66, 0x55, 0x66, 0x55}, Le32(static_cast<std::uint32_t>(c.movie.size())),
                             c.movie, Bytes(saved.begin() + 4, saved.end())});
    EXPECT_EQ(composed, expected);
    platform::TFlashState state = platform::LoadFlashState(std::span<const std::uint8_t>(buffer).subspan(start));
    ASSERT_TRUE(state.movie);
    EXPECT_EQ(state.movie->data(), movie_at) << "the parsed movie is a copy";
  }
}

TEST(MovieStateTest, InPlaceCompositionErrors) {
  Bytes buffer(kMovieStateHeadroom + 4, 0);
  try {
    ComposeMovieStateInPlace(buffer, kMovieStateHeadroom - 1, kSaved);
    ADD_FAILURE() << "no error for too little room";
  } catch (const platform::EStreamError& e) {
    EXPECT_EQ(e.Message(), "No room before the movie for the control's state");
  }
  try {
    // The room is sufficient this time, so the error comes from the saved state, one byte short of
    // its four-byte marker.
    ComposeMovieStateInPlace(buffer, kMovieStateHeadroom, Bytes{0x67, 0x55, 0x66});
    ADD_FAILURE() << "no error for a short saved state";
  } catch (const platform::EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

}  // namespace
}  // namespace moviehost

/*
 * Saves movie control properties to bytes, loads them back, then damages such bytes in one place
 * at a time and expects an EFlashStateError with an exact message. The damage is done by fixed
 * offsets, so a change of the saved layout has to be followed here.
 */
#include "platform/flash_state.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FlashStateTest, SavedStateStartsWithMarkerAndRoundTrips) {
  // Only the middle flag is true, so reading it in a neighbour's place would show.
  TFlashProperties p{false, true, false, "/opt/a.swf"};
  Bytes saved = SaveFlashState(p);
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), (Bytes{0x67, 0x55, 0x66, 0x55}));
  TFlashState state = LoadFlashState(saved);
  EXPECT_FALSE(state.movie);
  EXPECT_FALSE(state.properties.menu);
  EXPECT_TRUE(state.properties.embed_movie);
  EXPECT_FALSE(state.properties.loop);
  EXPECT_EQ(state.properties.movie, "/opt/a.swf");
}

TEST(FlashStateTest, MalformedStatesRaise) {
  Bytes good = SaveFlashState({});
  struct Case {
    const char* name;
    Bytes state;
    const char* message;
  };
  Bytes bad_version = good;
  // The version follows the four marker bytes, low byte first.
  bad_version[4] = 2;
  Bytes bad_flag = good;
  bad_flag[8] = 7;
  // This other marker is followed by a length, here 0x7FFFFFFF, with a single byte of movie data
  // behind it.
  Bytes long_movie = {0x66, 0x55, 0x66, 0x55, 0xFF, 0xFF, 0xFF, 0x7F, 'F'};
  Bytes long_name = good;
  // The flags take one byte each from offset 8, so the name length starts at 11 and this is its
  // third byte: 0xFF0000 = 16711680.
  long_name[13] = 0xFF;  // 16 MiB
  const std::vector<Case> cases = {
      {"empty", {}, "Movie control state is truncated (marker)"},
      {"marker", {1, 2, 3, 4, 0, 0, 0, 0}, "Movie control state has an unknown marker"},
      {"version", bad_version, "Movie control state version 2 is not supported"},
      {"flag", bad_flag, "Movie control state has an invalid Menu flag"},
      {"movie length", long_movie, "Movie control state is truncated (movie)"},
      {"name length", long_name, "Movie control state has a too long Movie"},
      {"cut", Bytes(good.begin(), good.begin() + 9), "Movie control state is truncated (EmbedMovie)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LoadFlashState(c.state);
      // Does not end the test, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const EFlashStateError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace platform

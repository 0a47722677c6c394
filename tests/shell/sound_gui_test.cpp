// The platform's sound output on GStreamer with a fake sink running in real time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/gtk/application.h"
#include "platform/gtk/sound.h"
#include "tests/support/gui_loop.h"
#include "tests/support/xvfb.h"
#include "tools/swfwriter/wav_writer.h"

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;
using test_support::RunUntil;

class SoundTest : public ::testing::Test {
 protected:
  // The sink variable is set before the application exists. The static application is built once
  // and stays for the whole process, shared by the tests of this suite.
  static void SetUpTestSuite() {
    test_support::XvfbServer::Instance();
    ::setenv("PROJECT2_AUDIO_SINK", "fakesink sync=true", 1);
    static TApplication application;
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("p2sound-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The callbacks only count, so a test can tell a normal end from a replacement by the default
    // sound.
    player_.OnDefaultSound = [this] { ++defaults_; };
    player_.OnEnd = [this] { ++ends_; };
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  TSoundPlayer player_;
  int defaults_ = 0;
  int ends_ = 0;
};

TEST_F(SoundTest, PlaysInRealTimeToTheEndAndStops) {
  std::string path = (dir_ / "tone.wav").string();
  ASSERT_TRUE(swfwriter::WriteToneWav(path, 440, 0.4));
  player_.PlayFile(path);
  EXPECT_EQ(player_.Current(), path);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return ends_ == 1; }, 10));
  // The tone lasts 0.4 seconds. A sink that ignored the clock would finish far sooner, and 300 ms
  // leaves some slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));  // a synced sink
  EXPECT_EQ(player_.Current(), "");
  EXPECT_EQ(defaults_, 0);

  player_.PlayFile(path);
  player_.Stop();
  // Runs the loop longer than the tone lasts, so an end that Stop failed to prevent would be
  // counted by now.
  test_support::RunFor(0.6);
  EXPECT_EQ(ends_, 1);  // stopped before its end
}

TEST_F(SoundTest, MissingOrUnplayableFilesGiveTheDefaultSound) {
  player_.PlayFile((dir_ / "missing.wav").string());
  EXPECT_EQ(defaults_, 1);  // found at once
  std::string junk = (dir_ / "junk.wav").string();
  std::ofstream(junk) << "this is not a sound file at all, only text";
  player_.PlayFile(junk);
  // The junk file exists, so PlayFile accepts it. The count stays at 1 until the loop runs and
  // delivers the failure.
  EXPECT_EQ(defaults_, 1);
  ASSERT_TRUE(RunUntil([&] { return defaults_ == 2; }, 10));  // found later, from the bus
  EXPECT_EQ(player_.Current(), "");
  player_.PlayDefault();
  EXPECT_EQ(defaults_, 2);  // asked for: not a replacement
}

}  // namespace
}  // namespace platform::gtk

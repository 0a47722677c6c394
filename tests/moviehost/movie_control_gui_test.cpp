// The movie control in a real window under a private X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "moviehost/shockwave_flash_ex.h"
#include "platform/gtk/application.h"
#include "platform/gtk/form.h"
#include "tests/support/gui_loop.h"
#include "tests/support/sample_movies.h"
#include "tests/support/xvfb.h"
#include "tools/swfwriter/demo_movie.h"
#include "tools/swfwriter/swf_writer.h"

namespace moviehost {
namespace {

using test_support::RunUntil;

// Gives each test a fresh window and control, and turns the control's callbacks into records the
// test can inspect. Loading only starts a movie; its effects arrive later through the main loop,
// so tests wait with RunUntil for a recorded command, trace or load before they check anything.
class MovieControlGuiTest : public ::testing::Test {
 protected:
  // The X server has to run before the application object connects to a display. The static local
  // keeps a single application even though the derived fixture's suite runs this function again.
  static void SetUpTestSuite() {
    test_support::XvfbServer::Instance();
    static platform::gtk::TApplication application;
  }
  void SetUp() override {
    form_ = std::make_unique<platform::gtk::TForm>("Form1");
    control_ = std::make_unique<TShockwaveFlashEx>();
    // The control fills the window from its top left corner, which lets the pointer tests use the
    // same numbers for screen and control coordinates.
    form_->Place(control_->Widget(), 0, 0, 1024, 768);
    control_->OnFSCommand = [this](platform::gtk::TShockwaveFlash&, const std::u16string& c,
                                   const std::u16string& a) { commands_.emplace_back(c, a); };
    control_->OnTrace = [this](const std::string& t) { traces_.push_back(t); };
    control_->OnMovieLoaded = [this](const std::string&) { ++loaded_; };
    form_->Show();
  }
  void TearDown() override {
    // The control goes before the form that holds it, and while the vectors its callbacks write to
    // are still alive. Left to member destruction, those vectors would be gone first.
    control_.reset();
    form_.reset();
  }
  // The page's count of stage frames drawn and of those skipped as unchanged.
  std::pair<int, int> StageFrames() {
    // The counts stay at -1 if the script fails, so a caller waiting for a minimum count simply
    // keeps waiting.
    struct Result {
      bool done = false;
      int run = -1;
      int skipped = -1;
    } result;
    // The call returns at once and the lambda runs later from the main loop, which RunUntil below
    // keeps turning. The length of -1 says that the script text ends at its null character.
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(control_->Widget()), "[window.project2Frames.run, window.project2Frames.skipped]", -1,
        nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          // Set before the result is examined, so a failed script ends the wait at once and does
          // not use up the whole limit.
          r->done = true;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr);
          if (!value) return;
          JSCValue* run = jsc_value_object_get_property_at_index(value, 0);
          JSCValue* skipped = jsc_value_object_get_property_at_index(value, 1);
          r->run = jsc_value_to_int32(run);
          r->skipped = jsc_value_to_int32(skipped);
          // The value and both elements taken from it are references owned by this callback, so
          // each is released here.
          g_object_unref(run);
          g_object_unref(skipped);
          g_object_unref(value);
        },
        &result);
    RunUntil([&] { return result.done; }, 10);
    return {result.run, result.skipped};
  }
  // The stream ends with this call, so the control has to keep the movie itself. Callers still
  // have to wait for the movie to run.
  void LoadSample(const std::string& name) {
    platform::TMemoryStream stream(test_support::ReadSampleMovie(name));
    control_->LoadMovieFromStream(stream);
  }

  std::unique_ptr<platform::gtk::TForm> form_;
  std::unique_ptr<TShockwaveFlashEx> control_;
  // Commands in order of arrival. The list is never cleared, so a movie that runs again shows up
  // as one more entry.
  std::vector<std::pair<std::u16string, std::u16string>> commands_;
  std::vector<std::string> traces_;
  // Stays at 0 in a test that puts its own handler in OnMovieLoaded.
  int loaded_ = 0;
};

TEST_F(MovieControlGuiTest, CompressedMovieFromMemorySendsItsFSCommand) {
  MVR_REQUIRE_SAMPLE_MOVIES("swfdec-fscommand-7.swf");
  std::vector<std::uint8_t> movie = test_support::ReadSampleMovie("swfdec-fscommand-7.swf");
  platform::TMemoryStream stream(movie);
  // Bytes 4 to 7 of an SWF header hold the uncompressed file length, low byte first: 10 27 00 00
  // in hex gives 10000. The top byte is widened to unsigned before the shift, because shifting it
  // as an int could reach the sign bit.
  std::uint32_t declared =
      movie[4] | movie[5] << 8 | movie[6] << 16 | static_cast<std::uint32_t>(movie[7]) << 24;
  EXPECT_EQ(control_->LoadMovieFromStream(stream), declared);
  // Held and handed to the page as it came: compressed.
  EXPECT_EQ(control_->HeldMovieSize(), movie.size());
  // Shows that the sample really is compressed. Otherwise the size check above would also pass for
  // a movie that had been unpacked.
  ASSERT_LT(movie.size(), declared);
  ASSERT_TRUE(RunUntil([&] { return !commands_.empty(); }, 30)) << "no FSCommand arrived";
  EXPECT_EQ(commands_[0].first, u"quit");
  // loadMovie's target is the command's argument.
  EXPECT_EQ(commands_[0].second, u"_level0");
}

// With the room the control asks for, the movie is composed and held where
// it was put: the bytes served to the page are the ones the caller wrote.
TEST_F(MovieControlGuiTest, MovieInARoomyBufferIsHeldWhereItWasPut) {
  MVR_REQUIRE_SAMPLE_MOVIES("swfdec-fscommand-7.swf");
  std::vector<std::uint8_t> movie = test_support::ReadSampleMovie("swfdec-fscommand-7.swf");
  TMovieBufferRoom room = control_->MovieBufferRoom();
  std::vector<std::uint8_t> buffer;
  // Reserving everything up front keeps the insert from reallocating and leaves room.after as
  // spare capacity behind the movie.
  buffer.reserve(room.before + movie.size() + room.after);
  buffer.resize(room.before);
  buffer.insert(buffer.end(), movie.begin(), movie.end());
  // Taken before the buffer is moved. Moving a vector hands over its storage, so the address stays
  // valid as long as nobody copies the bytes.
  const std::uint8_t* movie_at = buffer.data() + room.before;
  platform::TMemoryStream stream(std::move(buffer));
  // The position tells the control where the movie begins; what lies before it is the free room.
  stream.SetPosition(static_cast<std::int64_t>(room.before));
  control_->LoadMovieFromStream(std::move(stream));
  EXPECT_EQ(control_->HeldMovieData(), movie_at);
  EXPECT_EQ(control_->HeldMovieSize(), movie.size());
  // Looks at the stream after the move on purpose: it must be empty because its buffer was taken
  // over.
  EXPECT_TRUE(stream.Bytes().empty());
  ASSERT_TRUE(RunUntil([&] { return !commands_.empty(); }, 30)) << "no FSCommand arrived";
  EXPECT_EQ(commands_[0].first, u"quit");
  // Without room in front the copying road serves the same movie.
  platform::TMemoryStream plain(movie);
  // The position is 0 here, so there is no room in front. Only the size is compared, as the
  // address is free to differ.
  control_->LoadMovieFromStream(std::move(plain));
  EXPECT_EQ(control_->HeldMovieSize(), movie.size());
  ASSERT_TRUE(RunUntil([&] { return commands_.size() >= 2; }, 30)) << "no FSCommand after the copying road";
}

// The page's player starts before any movie is held and waits for one; a
// Rewind before the movie has started reloads nothing.
TEST_F(MovieControlGuiTest, PlayerStartedBeforeTheMovieTakesItWhenItComes) {
  MVR_REQUIRE_SAMPLE_MOVIES("swfdec-fscommand-7.swf");
  std::vector<std::string> loaded;
  // Replaces the fixture's counter to record which load each event belongs to.
  control_->OnMovieLoaded = [&](const std::string& generation) { loaded.push_back(generation); };
  // Waiting here fixes the order under test. Loading at once would leave it to chance whether the
  // player or the movie came first.
  ASSERT_TRUE(RunUntil([&] { return control_->PageWaitsForMovie(); }, 30)) << "the player never asked";
  LoadSample("swfdec-fscommand-7.swf");
  control_->Rewind();
  EXPECT_FALSE(control_->PageWaitsForMovie());
  ASSERT_TRUE(RunUntil([&] { return !commands_.empty(); }, 30)) << "no FSCommand arrived";
  // Exactly one load is expected; a reload caused by the early Rewind would add a second entry.
  EXPECT_EQ(loaded, std::vector<std::string>{"1"});
  EXPECT_EQ(commands_[0].first, u"quit");
}

TEST_F(MovieControlGuiTest, WatchdogReloadsThePageAndTheHeldMovieAfterItsProcessEnds) {
  MVR_REQUIRE_SAMPLE_MOVIES("swfdec-fscommand-7.swf");
  std::vector<std::string> reloads;
  control_->OnWatchdogReload = [&](const std::string& why) { reloads.push_back(why); };
  LoadSample("swfdec-fscommand-7.swf");
  ASSERT_TRUE(RunUntil([&] { return commands_.size() == 1; }, 30));
  // Ends only the page's process. The control lives in the test's process and still holds the
  // movie, so a second command can arrive without another load call from the test.
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(control_->Widget()));
  ASSERT_TRUE(RunUntil([&] { return commands_.size() >= 2; }, 60)) << "the movie did not come back";
  // More than one reload is accepted; only the first reason is checked.
  ASSERT_GE(reloads.size(), 1u);
  EXPECT_EQ(reloads[0], "the page's process ended");
  EXPECT_EQ(commands_[1].first, u"quit");
}

TEST_F(MovieControlGuiTest, WatchdogReloadsAPageThatNeverReportsReady) {
  // A player folder whose page never starts the player.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("p2deadpage-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "ruffle");
  // Each temporary stream closes its file at the end of the statement, so the contents are on disk
  // before the control opens the folder.
  std::ofstream(dir / "player.html") << "<!DOCTYPE html><html><body></body></html>";
  std::ofstream(dir / "player.js") << "";
  std::ofstream(dir / "ruffle" / "ruffle.js") << "";
  std::vector<std::string> reloads;
  {
    // The inner scope destroys this control before its folder is removed.
    TShockwaveFlashEx dead(dir);
    dead.OnWatchdogReload = [&](const std::string& why) { reloads.push_back(why); };
    ASSERT_TRUE(RunUntil([&] { return !reloads.empty(); }, 90)) << "the watchdog never fired";
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(reloads[0], "the page did not start");
}

TEST_F(MovieControlGuiTest, RewindAndMoviePropertyReloadTheMovie) {
  MVR_REQUIRE_SAMPLE_MOVIES("swfdec-fscommand-7.swf", "swfdec-constantpool-when-lookup-5.swf");
  LoadSample("swfdec-fscommand-7.swf");
  ASSERT_TRUE(RunUntil([&] { return commands_.size() == 1; }, 30));
  // The movie has already run, so this Rewind does reload it, and the second command is the proof.
  control_->Rewind();
  ASSERT_TRUE(RunUntil([&] { return commands_.size() == 2; }, 30));
  control_->SetMovie((test_support::SampleMovieDir() / "swfdec-constantpool-when-lookup-5.swf").string());
  control_->Play();
  ASSERT_TRUE(RunUntil([&] { return commands_.size() == 3; }, 30));
  EXPECT_EQ(commands_[2].first, u"quit");  // its lower-case "fscommand:quit"
  EXPECT_EQ(commands_[2].second, u"");
  control_->SetMovie("/nonexistent/movie.swf");  // the control's business: empty, nothing raised
  EXPECT_EQ(control_->HeldMovieSize(), 0u);
}

TEST_F(MovieControlGuiTest, ThirdPartyMovieSendsItsFSCommandAndTracesPlay) {
  MVR_REQUIRE_SAMPLE_MOVIES("gnash-zoomhenge.swf", "gnash-gravity.swf");
  LoadSample("gnash-zoomhenge.swf");  // frame 6: fscommand("fullscreen", "true"); a button opens a web page
  ASSERT_TRUE(RunUntil([&] { return !commands_.empty(); }, 30));
  EXPECT_EQ(commands_[0].first, u"fullscreen");
  EXPECT_EQ(commands_[0].second, u"true");
  LoadSample("gnash-gravity.swf");  // traces "bounced!" at every bounce
  // Two bounces show that the movie keeps playing and did not stop after its first trace.
  ASSERT_TRUE(RunUntil([&] { return std::count(traces_.begin(), traces_.end(), "bounced!") >= 2; }, 30));
}

// A still movie is drawn once and then left as it is; a moving one is drawn at every frame.
TEST_F(MovieControlGuiTest, StageIsRedrawnOnlyWhenItsFrameChanges) {
  swfwriter::SwfMovie still(1024, 768, 30);
  still.SetBackground({10, 20, 30});
  swfwriter::Actions go;
  // The command tells the test that the script has run, and Stop then holds the movie on this
  // frame.
  go.FsCommand("started", "").Stop();
  still.DoAction(go);
  still.ShowFrame();
  platform::TMemoryStream stream(still.Bytes(true));
  control_->LoadMovieFromStream(stream);
  ASSERT_TRUE(RunUntil([&] { return !commands_.empty(); }, 30)) << "no FSCommand arrived";
  // Waiting for ten skipped frames gives the page ample chance to redraw, so the small count
  // checked next means something. A few draws are allowed for the start.
  ASSERT_TRUE(RunUntil([&] { return StageFrames().second >= 10; }, 30)) << "a still frame was redrawn";
  auto [run, skipped] = StageFrames();
  EXPECT_LE(run, 3) << skipped << " skipped";

  MVR_REQUIRE_SAMPLE_MOVIES("gnash-gravity.swf");
  LoadSample("gnash-gravity.swf");  // a bouncing ball
  // The count need not start at zero for this movie, so progress is measured from this reading.
  const int before = StageFrames().first;
  EXPECT_TRUE(RunUntil([&] { return StageFrames().first >= before + 20; }, 30)) << "a moving movie stood still";
}

TEST_F(MovieControlGuiTest, RenderingMatchesTheReferenceImage) {
  MVR_REQUIRE_SAMPLE_MOVIES("swfdec-fillstyle-order.swf", "swfdec-fillstyle-order.swf.png");
  // A control of the movie's own size shows it at one pixel per pixel.
  gtk_widget_set_size_request(control_->Widget(), 200, 150);
  LoadSample("swfdec-fillstyle-order.swf");
  // A screenshot taken earlier could not show the movie yet.
  ASSERT_TRUE(RunUntil([&] { return loaded_ > 0; }, 30));
  GdkPixbuf* reference = gdk_pixbuf_new_from_file(
      (test_support::SampleMovieDir() / "swfdec-fillstyle-order.swf.png").c_str(), nullptr);
  ASSERT_NE(reference, nullptr);
  int width = gdk_pixbuf_get_width(reference);
  int height = gdk_pixbuf_get_height(reference);
  // Holds the latest measurement, not a maximum. Starting at 1.0, meaning every pixel differs,
  // makes the final check fail if nothing is ever measured.
  double worst = 1.0;
  // The share of pixels off by more than 3 in a channel; edges may differ by antialiasing.
  auto differing = [&] {
    // Captures the top left corner of the screen, where the control is expected, at the size of
    // the reference.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, width, height);
    if (!shot) return 1.0;
    int off = 0;
    for (int y = 0; y < height; ++y) {
      // Rows can be padded, so they are found by each image's own row stride and not by width
      // times channels.
      const guchar* a = gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot);
      const guchar* b = gdk_pixbuf_read_pixels(reference) + y * gdk_pixbuf_get_rowstride(reference);
      for (int x = 0; x < width; ++x) {
        // The two images may differ in channel count, for example 3 without alpha and 4 with it,
        // so each pointer advances by its own.
        const guchar* pa = a + x * gdk_pixbuf_get_n_channels(shot);
        const guchar* pb = b + x * gdk_pixbuf_get_n_channels(reference);
        if (std::abs(pa[0] - pb[0]) > 3 || std::abs(pa[1] - pb[1]) > 3 || std::abs(pa[2] - pb[2]) > 3) ++off;
      }
    }
    g_object_unref(shot);
    // For an image of 200 by 150, or 30000 pixels, the limit of 0.02 means fewer than 600 may
    // differ.
    return static_cast<double>(off) / (width * height);
  };
  // The load event can come before the pixels are on screen, so the comparison repeats until it
  // fits or time runs out. The result is ignored because the check on worst below decides.
  RunUntil(
      [&] {
        worst = differing();
        return worst < 0.02;
      },
      15);
  g_object_unref(reference);
  EXPECT_LT(worst, 0.02);
}

// Returns the command's exit code, or -1 if it did not exit normally. The arguments pass through a
// shell, so they have to be plain words.
int Xdotool(const std::string& arguments) {
  int status = std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds a movie with buttons and one shared list of mouse events, so that tests can check the order
// of different callbacks as well as their number.
class PointerGuiTest : public MovieControlGuiTest {
 protected:
  void SetUp() override {
    // Has to come first, since it creates the control that the handlers below are attached to.
    MovieControlGuiTest::SetUp();
    control_->OnMouseDown = [this](TShockwaveFlashEx&, TMouseButton, TShiftState, int x, int y) {
      events_.push_back("down " + std::to_string(x) + "," + std::to_string(y));
    };
    control_->OnMouseUp = [this](TShockwaveFlashEx&, TMouseButton, TShiftState, int, int) {
      events_.push_back("up");
    };
    control_->OnClick = [this](TShockwaveFlashEx&) { events_.push_back("click"); };
    swfwriter::DemoOptions demo;  // buttons, no script
    platform::TMemoryStream stream(swfwriter::MakeDemoMovie(demo));
    control_->LoadMovieFromStream(stream);
    // A fatal failure in SetUp keeps the test body from running, so no test clicks on a movie that
    // is not there.
    ASSERT_TRUE(RunUntil([&] { return loaded_ > 0; }, 30));
    // The buttons are on screen before anyone clicks them.
    ASSERT_TRUE(RunUntil([] { return test_support::ScreenPixelIs(860, 175, 60, 170, 80); }, 30));
  }
  // Clicks the movie's "fayin" button at its centre.
  void ClickFayinButton() {
    ASSERT_EQ(Xdotool("mousemove 860 175"), 0);
    // Lets the pointer's move be handled before the press follows.
    test_support::RunFor(0.2);
    ASSERT_EQ(Xdotool("click 1"), 0);
  }
  std::vector<std::string> events_;
};

TEST_F(PointerGuiTest, ClickReachesTheMovieAfterTheControlsEvents) {
  ClickFayinButton();
  ASSERT_TRUE(RunUntil([&] { return !commands_.empty(); }, 10));
  EXPECT_EQ(commands_[0].first, u"fayin");
  EXPECT_EQ(commands_[0].second, u"cat");
  // Comparing the whole list also rules out repeated or extra events.
  EXPECT_EQ(events_, (std::vector<std::string>{"down 860,175", "up", "click"}));
}

TEST_F(PointerGuiTest, LockMouseClickKeepsButtonsFromTheMovieButEventsFire) {
  control_->LockMouseClick() = true;
  ClickFayinButton();
  // A command that must not come cannot be waited for, so the test allows a fixed time and then
  // looks.
  test_support::RunFor(1.5);
  EXPECT_TRUE(commands_.empty());
  EXPECT_EQ(events_, (std::vector<std::string>{"down 860,175", "up", "click"}));
  // The same click must work once unlocked, which shows that the silence before came from the lock
  // and not from a missed button.
  control_->LockMouseClick() = false;
  ClickFayinButton();
  EXPECT_TRUE(RunUntil([&] { return !commands_.empty(); }, 10));
}

TEST_F(PointerGuiTest, RightPressIsSwallowedWhileMenuIsOffAndPopupMenuOpensAtThePointer) {
  std::vector<std::pair<int, int>> popups;
  control_->SetPopupMenu([&](int x, int y) { popups.emplace_back(x, y); });
  control_->SetMenu(false);
  // Moves the pointer and clicks the right button in one command.
  ASSERT_EQ(Xdotool("mousemove 300 200 click 3"), 0);
  ASSERT_TRUE(RunUntil([&] { return !popups.empty(); }, 5));
  EXPECT_EQ(popups[0], std::make_pair(300, 200));
  EXPECT_FALSE(control_->MousePressed());
  // No down, up or click may be recorded: the right press opened the popup and went no further.
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace moviehost

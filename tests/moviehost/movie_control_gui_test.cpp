// The movie control in a real window under a private X server.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "moviehost/shockwave_flash_ex.h"
#include "platform/gtk/application.h"
#include "platform/gtk/form.h"
#include "tests/support/gui_loop.h"
#include "tests/support/sample_movies.h"
#include "tests/support/xvfb.h"
#include "tools/swfwriter/demo_movie.h"

#include <sys/wait.h>

namespace moviehost {
namespace {

using test_support::RunUntil;

class MovieControlGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::XvfbServer::Instance();
    static platform::gtk::TApplication application;
  }
  void SetUp() override {
    form_ = std::make_unique<platform::gtk::TForm>("Form1");
    control_ = std::make_unique<TShockwaveFlashEx>();
    form_->Place(control_->Widget(), 0, 0, 1024, 768);
    control_->OnFSCommand = [this](platform::gtk::TShockwaveFlash&, const std::u16string& c,
                                   const std::u16string& a) { commands_.emplace_back(c, a); };
    control_->OnTrace = [this](const std::string& t) { traces_.push_back(t); };
    control_->OnMovieLoaded = [this](const std::string&) { ++loaded_; };
    form_->Show();
  }
  void TearDown() override {
    control_.reset();
    form_.reset();
  }
  void LoadSample(const std::string& name) {
    platform::TMemoryStream stream(test_support::ReadSampleMovie(name));
    control_->LoadMovieFromStream(stream);
  }

  std::unique_ptr<platform::gtk::TForm> form_;
  std::unique_ptr<TShockwaveFlashEx> control_;
  std::vector<std::pair<std::u16string, std::u16string>> commands_;
  std::vector<std::string> traces_;
  int loaded_ = 0;
};

TEST_F(MovieControlGuiTest, CompressedMovieFromMemorySendsItsFSCommand) {
  LoadSample("swfdec-fscommand-7.swf");
  ASSERT_TRUE(RunUntil([&] { return !commands_.empty(); }, 30)) << "no FSCommand arrived";
  EXPECT_EQ(commands_[0].first, u"quit");
  // loadMovie's target is the command's argument.
  EXPECT_EQ(commands_[0].second, u"_level0");
}

int Xdotool(const std::string& arguments) {
  int status = std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PointerGuiTest : public MovieControlGuiTest {
 protected:
  void SetUp() override {
    MovieControlGuiTest::SetUp();
    control_->OnMouseDown = [this](TShockwaveFlashEx&, TMouseButton, TShiftState, int x, int y) {
      events_.push_back("down " + std::to_string(x) + "," + std::to_string(y));
    };
    control_->OnMouseUp = [this](TShockwaveFlashEx&, TMouseButton, TShiftState, int, int) { events_.push_back("up"); };
    control_->OnClick = [this](TShockwaveFlashEx&) { events_.push_back("click"); };
    swfwriter::DemoOptions demo;  // buttons, no script
    platform::TMemoryStream stream(swfwriter::MakeDemoMovie(demo));
    control_->LoadMovieFromStream(stream);
    ASSERT_TRUE(RunUntil([&] { return loaded_ > 0; }, 30));
    test_support::RunFor(0.5);
  }
  // Clicks the movie's "fayin" button at its centre.
  void ClickFayinButton() {
    ASSERT_EQ(Xdotool("mousemove 860 175"), 0);
    RunUntil([] { return false; }, 0.2);
    ASSERT_EQ(Xdotool("click 1"), 0);
  }
  std::vector<std::string> events_;
};

TEST_F(PointerGuiTest, ClickReachesTheMovieAfterTheControlsEvents) {
  ClickFayinButton();
  ASSERT_TRUE(RunUntil([&] { return !commands_.empty(); }, 10));
  EXPECT_EQ(commands_[0].first, u"fayin");
  EXPECT_EQ(commands_[0].second, u"cat");
  EXPECT_EQ(events_, (std::vector<std::string>{"down 860,175", "up", "click"}));
}

TEST_F(PointerGuiTest, LockMouseClickKeepsButtonsFromTheMovieButEventsFire) {
  control_->LockMouseClick() = true;
  ClickFayinButton();
  test_support::RunFor(1.5);
  EXPECT_TRUE(commands_.empty());
  EXPECT_EQ(events_, (std::vector<std::string>{"down 860,175", "up", "click"}));
  control_->LockMouseClick() = false;
  ClickFayinButton();
  EXPECT_TRUE(RunUntil([&] { return !commands_.empty(); }, 10));
}

TEST_F(PointerGuiTest, RightPressIsSwallowedWhileMenuIsOffAndPopupMenuOpensAtThePointer) {
  std::vector<std::pair<int, int>> popups;
  control_->SetPopupMenu([&](int x, int y) { popups.emplace_back(x, y); });
  control_->SetMenu(false);
  ASSERT_EQ(Xdotool("mousemove 300 200 click 3"), 0);
  ASSERT_TRUE(RunUntil([&] { return !popups.empty(); }, 5));
  EXPECT_EQ(popups[0], std::make_pair(300, 200));
  EXPECT_FALSE(control_->MousePressed());
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace moviehost

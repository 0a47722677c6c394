// The movie control in a real window under a private X server.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "moviehost/shockwave_flash_ex.h"
#include "platform/gtk/application.h"
#include "platform/gtk/form.h"
#include "tests/support/gui_loop.h"
#include "tests/support/sample_movies.h"
#include "tests/support/xvfb.h"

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

}  // namespace
}  // namespace moviehost

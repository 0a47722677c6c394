// The windowed password dialog, typed into as a user would (xdotool), on the
// content road: a wrong password once, then the right one plays the movie.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/dialogs.h"
#include "platform/gtk/password_dialog.h"
#include "shell/unit1.h"
#include "tests/shell/fake_content.h"
#include "tests/support/gui_loop.h"
#include "tests/support/xvfb.h"
#include "tools/swfwriter/demo_movie.h"

// Last: the X headers define macros (None) that other headers use as names.
#include <gdk/gdkx.h>

namespace shell {
namespace {

namespace fs = std::filesystem;

// Types `text` into the password dialog once this opening's window is on
// screen, as a user at the keyboard would; runs beside the dialog's own loop.
// The window is told apart from the previous opening's (which may still be
// mapped for a moment) by its X window id.
class Typist {
 public:
  void TypeWhenShown(const std::string& text) {
    text_ = text;
    g_timeout_add(50, &Typist::Poll, this);
  }

 private:
  static gboolean Poll(gpointer data) {
    auto* self = static_cast<Typist*>(data);
    unsigned long xid = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      const char* title = gtk_window_get_title(w);
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      if (title && std::string(title) == "Database authentication" && gdk &&
          gtk_widget_get_mapped(GTK_WIDGET(w)) && gdk_x11_window_get_xid(gdk) != self->last_xid_) {
        xid = gdk_x11_window_get_xid(gdk);
      }
    }
    g_list_free(toplevels);
    if (xid == 0) return G_SOURCE_CONTINUE;
    self->last_xid_ = xid;
    // Separate runs: chained after a window, xdotool would send the keys to it
    // as synthetic events, which the toolkit ignores.
    std::string command = "timeout 90 xdotool windowfocus --sync " + std::to_string(xid) +
                          " && sleep 0.3 && xdotool type --delay 30 '" + self->text_ +
                          "' && xdotool key Return";
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"),
                     const_cast<gchar*>(command.c_str()), nullptr};
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }

  std::string text_;
  unsigned long last_xid_ = 0;
};

TEST(PasswordDialogGuiTest, WrongPasswordTypedOnceThenTheRightOnePlaysTheMovie) {
  test_support::XvfbServer::Instance();
  ::setenv("PROJECT2_AUDIO_SINK", "fakesink sync=true", 1);
  platform::gtk::TApplication application;
  // The real dialog, with a typist at the keyboard for each opening.
  std::vector<std::string> answers = {"wrong", "abc123def4567"};
  int openings = 0;
  Typist typist;
  platform::SetPasswordDialog([&](std::string_view name_line, std::string& password) {
    if (openings < static_cast<int>(answers.size()))
      typist.TypeWhenShown(answers[static_cast<std::size_t>(openings)]);
    ++openings;
    return platform::gtk::ShowPasswordDialog(name_line, password);
  });
  test_support::FakeContent content;
  content.records = {swfwriter::MakeDemoMovie({12, {{2, "Doexit", ""}}, false, true})};
  TTrace trace;
  fs::path dir = fs::temp_directory_path() / ("p2pass-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TForm1 form(application,
              {std::make_unique<test_support::FakeDatabase>(content),
               std::make_unique<test_support::FakeTable>(content)},
              dir, "", trace);
  guint bound = g_timeout_add(
      static_cast<guint>(60000 * test_support::DeadlineScale()),
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  form.FormCreate();
  ASSERT_TRUE(test_support::RunUntil([&] { return !form.ContentRoadRunning(); }, 60));
  EXPECT_EQ(form.CreationError(), "");
  EXPECT_EQ(openings, 2);  // after the empty setting, and after "wrong"
  EXPECT_EQ(std::count(content.calls.begin(), content.calls.end(), "password rejected"), 2);
  EXPECT_GT(form.ShockwaveFlashEx1().HeldMovieSize(), 0u);
  application.Run();
  EXPECT_TRUE(application.Terminated());  // the movie played to its "Doexit"
  if (!application.Terminated()) g_source_remove(bound);
  platform::SetPasswordDialog({});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace shell

// The player's main window end to end under a private X server: the content
// road through the test double, the movie's commands, sounds through a fake
// sink, the display mode switched and put back, the error box, the rendering.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/gtk/display_mode.h"
#include "platform/gtk/password_dialog.h"
#include "shell/unit1.h"
#include "tests/shell/fake_content.h"
#include "tests/support/gui_loop.h"
#include "tests/support/sample_movies.h"
#include "tests/support/xvfb.h"
#include "tools/swfwriter/demo_movie.h"
#include "tools/swfwriter/swf_writer.h"
#include "tools/swfwriter/wav_writer.h"

namespace shell {
namespace {

using test_support::RunUntil;
namespace fs = std::filesystem;

// Returns the command's exit status, or -1 when a signal ended it. The redirection is appended to
// the text, so in a chain such as "a && b" it would silence only the last command.
int Shell(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives the X server a 1024 x 768 mode, or takes it away.
void Offer1024x768(bool offer) {
  // Going back to 1280x1024 first gives each test the same starting size and frees the 1024x768
  // mode, which xrandr cannot take off the output while it is in use. The exit statuses are
  // ignored, so a mode left by an earlier test does not stop the setup.
  Shell("xrandr --output screen --mode 1280x1024");
  if (offer) {
    Shell("xrandr --newmode 1024x768_p2 63.50 1024 1072 1176 1328 768 771 775 798 -hsync +vsync");
    Shell("xrandr --addmode screen 1024x768_p2");
  } else {
    // Detaches the mode from the output without destroying it, so a later --addmode can attach it
    // again.
    Shell("xrandr --delmode screen 1024x768_p2");
  }
  // Let GDK see the current configuration.
  test_support::RunFor(0.2);
}

// Holds one form with all it depends on. Tests fill content_ first, then call CreateForm and
// FormCreate, and then run the loop through FinishContentRoad or RunApplication.
class Form1GuiTest : public ::testing::Test {
 protected:
  // The X server has to be up before SetUp makes the first TApplication. With sync=true the fake
  // sink keeps to the clock, so a sound lasts as long as it would on a real device.
  static void SetUpTestSuite() {
    test_support::XvfbServer::Instance();
    ::setenv("PROJECT2_AUDIO_SINK", "fakesink sync=true", 1);
  }

  void SetUp() override {
    application_ = std::make_unique<platform::gtk::TApplication>();
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("p2form-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "soundyan");
    fs::create_directories(dir_ / "soundzi");
    swfwriter::WriteToneWav((dir_ / "soundyan" / "cat.wav").string(), 440, 2.0);
    swfwriter::WriteToneWav((dir_ / "soundyan" / "dog.wav").string(), 660, 0.3);
    swfwriter::WriteToneWav((dir_ / "soundzi" / "ba.wav").string(), 550, 2.0);
    // The memory stream owns a growing buffer and updates trace_text_ and trace_size_ only on a
    // flush or close.
    sink_ = open_memstream(&trace_text_, &trace_size_);
    trace_ = std::make_unique<TTrace>(sink_);
  }

  void TearDown() override {
    // The order matters: the form was given a reference to the trace, and the trace writes to the
    // stream. Closing the stream leaves its buffer to the caller, so the free comes after the
    // fclose.
    form_.reset();
    trace_.reset();
    std::fclose(sink_);
    std::free(trace_text_);
    fs::remove_all(dir_);
  }

  std::string Trace() {
    // Without the flush the pointer and the size could be out of date. Copying by size keeps any
    // zero bytes in the text.
    std::fflush(sink_);
    return std::string(trace_text_, trace_size_);
  }

  void WriteSecondMovie(const std::vector<swfwriter::ScriptedCommand>& script) {
    swfwriter::DemoOptions second;
    second.buttons = false;
    second.script = script;
    auto bytes = swfwriter::MakeDemoMovie(second);
    std::ofstream(dir_ / "soundyan" / std::string(kSecondMovieName), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  void CreateForm(std::string password = "abc123def4567") {
    // Both doubles are built on the same content_, so a test steers database and table together by
    // changing its fields.
    TForm1::Components components{std::make_unique<test_support::FakeDatabase>(content_),
                                  std::make_unique<test_support::FakeTable>(content_)};
    form_ =
        std::make_unique<TForm1>(*application_, std::move(components), dir_, std::move(password), *trace_);
  }

  // Runs the message loop until the content road has ended.
  void FinishContentRoad() {
    // A failed ASSERT here leaves only this helper; the calling test goes on to its next
    // statement.
    ASSERT_TRUE(RunUntil([&] { return !form_->ContentRoadRunning(); }, 60)) << Trace();
  }

  // Runs the message loop until the application terminates (or a bound passes).
  bool RunApplication(double seconds) {
    // Stops a loop that never terminates by itself. For 60 seconds in a run scaled by 3 the timer
    // is set to 180000 ms.
    guint bound = g_timeout_add(
        static_cast<guint>(seconds * 1000 * test_support::DeadlineScale()),
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    application_->Run();
    bool terminated = application_->Terminated();
    // Not terminated means the bound ended the loop, and its source has already removed itself.
    // After a real termination the source is still pending and must be removed, or it would quit a
    // later loop.
    if (!terminated) return false;
    g_source_remove(bound);
    return true;
  }

  std::unique_ptr<platform::gtk::TApplication> application_;
  fs::path dir_;
  test_support::FakeContent content_;
  std::FILE* sink_ = nullptr;
  char* trace_text_ = nullptr;
  std::size_t trace_size_ = 0;
  std::unique_ptr<TTrace> trace_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(Form1GuiTest, MovieCommandsPlaySoundsLoadTheSecondMovieAndQuitPuttingTheDisplayBack) {
  Offer1024x768(true);
  swfwriter::DemoOptions main;
  // The expected trace below shows what each entry checks: "b" plays ba.wav, "FAYIN" causes no
  // action because the case of the name counts, and "../x" gives the default sound without a play
  // line, so the path never leaves the sound folder.
  main.script = {{3, "fayin", "cat"}, {6, "soundzi", "b"},   {9, "stopsound", ""},
                 {10, "FAYIN", "x"},  {11, "fayin", "../x"}, {14, "showfilm", ""}};
  main.compressed = true;
  content_.records = {swfwriter::MakeDemoMovie(main)};
  WriteSecondMovie({{3, "fayin", "dog"}, {8, "Doexit", ""}});
  CreateForm();
  form_->FormCreate();
  // Checked before the loop has run, so the switch must happen inside FormCreate itself.
  EXPECT_EQ(platform::gtk::PrimaryScreenSize().width, 1024);
  FinishContentRoad();
  EXPECT_EQ(form_->CreationError(), "");
  // The size saved is the one from before the switch; it is what the exit has to put back.
  EXPECT_EQ(form_->SavedScreen().SavedScreenWidth, 1280);
  EXPECT_EQ(form_->SavedScreen().SavedScreenHeight, 1024);
  EXPECT_EQ(platform::gtk::PrimaryScreenSize().width, 1024);
  ASSERT_TRUE(RunApplication(60)) << Trace();
  EXPECT_EQ(platform::gtk::PrimaryScreenSize().width, 1280);
  EXPECT_EQ(platform::gtk::PrimaryScreenSize().height, 1024);

  std::string d = dir_.string();
  std::string second = d + "/soundyan/" + std::string(kSecondMovieName);
  std::string trace = Trace();
  // The uncompressed length of the main movie.
  std::size_t plain = swfwriter::MakeDemoMovie([&] {
                        // Only the compression differs from the movie that was stored, so this
                        // size is what the trace must report once the content has been unpacked.
                        auto o = main;
                        o.compressed = false;
                        return o;
                      }())
                          .size();
  // Compares the whole trace, so an extra line or a changed order fails too. Each play follows a
  // stop, and the display is put back before the quit.
  EXPECT_EQ(trace,
            "display 1024x768 changed\n"
            "movie memory " +
                std::to_string(plain) +
                "\n"
                "fscommand \"fayin\" \"cat\"\n"
                "sound stop\n"
                "sound play \"" +
                d +
                "/soundyan/cat.wav\"\n"
                "fscommand \"soundzi\" \"b\"\n"
                "sound stop\n"
                "sound play \"" +
                d +
                "/soundzi/ba.wav\"\n"
                "fscommand \"stopsound\" \"\"\n"
                "sound stop\n"
                "fscommand \"FAYIN\" \"x\"\n"
                "fscommand \"fayin\" \"../x\"\n"
                "sound stop\n"
                "sound default\n"
                "fscommand \"showfilm\" \"\"\n"
                "movie load \"" +
                second +
                "\"\n"
                "fscommand \"fayin\" \"dog\"\n"
                "sound stop\n"
                "sound play \"" +
                d +
                "/soundyan/dog.wav\"\n"
                "fscommand \"Doexit\" \"\"\n"
                "display 1280x1024 changed\n"
                "quit\n");
}

TEST_F(Form1GuiTest, DisplayThatCannotSwitchChangesNothingAndStartGoesOn) {
  Offer1024x768(false);
  content_.records = {swfwriter::MakeDemoMovie({12, {{2, "helpquit", ""}}, false, true})};
  CreateForm();
  form_->FormCreate();
  EXPECT_EQ(platform::gtk::PrimaryScreenSize().width, 1280);
  ASSERT_TRUE(RunApplication(60)) << Trace();
  std::string trace = Trace();
  // Takes the text up to the first newline: the attempt to switch must be the first thing traced.
  EXPECT_EQ(trace.substr(0, trace.find('\n')), "display 1024x768 unchanged");
  // The way out still asks for 1280x1024 and traces "changed", although the screen never left that
  // size.
  EXPECT_NE(trace.find("fscommand \"helpquit\" \"\"\ndisplay 1280x1024 changed\nquit\n"), std::string::npos)
      << trace;
}

TEST_F(Form1GuiTest, MissingSoundFileGivesTheDefaultSound) {
  content_.records = {
      swfwriter::MakeDemoMovie({12, {{2, "fayin", "nosuch"}, {4, "Doexit", ""}}, false, true})};
  CreateForm();
  form_->FormCreate();
  ASSERT_TRUE(RunApplication(60)) << Trace();
  // Unlike "../x" in the first test, an acceptable name is tried first, so the play line comes
  // before the default sound.
  EXPECT_NE(Trace().find("sound play \"" + dir_.string() + "/soundyan/nosuch.wav\"\nsound default\n"),
            std::string::npos)
      << Trace();
}

TEST_F(Form1GuiTest, StartErrorIsShownOnceAndTheWindowStillOpens) {
  struct Case {
    const char* name;
    bool content_file_exists;
    const char* player_dir;  // PROJECT2_PLAYER_DIR below the test folder, or nullptr
    std::string message;
    // Called while the fake database opens; throwing from it makes the opening fail.
    std::function<void()> on_open = {};
    // As the box shows the message, and as the trace quotes it; empty: the message itself.
    std::string box = {};
    std::string traced = {};
  };
  // A name from the file with a zero byte and terminal controls in it.
  const std::string name("ba\0by\x1b]0;x\x07", 11);
  const Case cases[] = {
      {"content database missing", false, nullptr,
       "learn2: Database file '" + (dir_ / "ya.rar").string() + "' does not exist"},
      {"player files missing", true, "no-player",
       "The movie player's files (player.html, player.js, ruffle/ruffle.js) are missing; looked in '" +
           (dir_ / "no-player").string() + "'"},
      {"name with zero and control bytes", true, nullptr,
       "Table '" + name + "' not exists. - Native error: 30396",
       [name] { throw mvr::EMVRException(30396, "Table '%s' not exists.", {name}); },
       "Table 'ba\\x00by\\x1b]0;x\\x07' not exists. - Native error: 30396",
       "Table 'ba\\u0000by\\u001b]0;x\\u0007' not exists. - Native error: 30396"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share content_, so each one sets every field it depends on and inherits nothing
    // from the one before.
    content_.file_exists = c.content_file_exists;
    content_.on_open = c.on_open;
    content_.records = {swfwriter::MakeDemoMovie({12, {}, false, true})};
    // Set only around the form's construction, so the next case starts without it.
    if (c.player_dir) ::setenv("PROJECT2_PLAYER_DIR", (dir_ / c.player_dir).c_str(), 1);
    CreateForm();
    ::unsetenv("PROJECT2_PLAYER_DIR");
    int boxes = 0;
    std::string box_text;
    // Closes each error box as a user would, remembering its text.
    std::pair<int*, std::string*> closer_state(&boxes, &box_text);
    // A timer is used because an error box waits in a loop of its own; GLib timers fire there as
    // well.
    guint closer = g_timeout_add(
        200,
        +[](gpointer data) -> gboolean {
          auto* state = static_cast<std::pair<int*, std::string*>*>(data);
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* l = toplevels; l; l = l->next) {
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
              gchar* text = nullptr;
              // The property is handed out as a copy, hence the g_free.
              g_object_get(l->data, "text", &text, nullptr);
              *state->second = text ? text : "";
              g_free(text);
              ++*state->first;
              gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
            }
          }
          g_list_free(toplevels);
          // Stays active after the first box, so a second one would be closed and counted too, and
          // the check for exactly one would fail.
          return G_SOURCE_CONTINUE;
        },
        &closer_state);
    form_->FormCreate();
    FinishContentRoad();
    // Leaves time for about two more ticks of the 200 ms timer, enough to notice a box that comes
    // late.
    test_support::RunFor(0.5);
    // closer_state lives in this pass of the loop, so the timer must not outlive it.
    g_source_remove(closer);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(box_text, c.box.empty() ? c.message : c.box);
    EXPECT_EQ(form_->CreationError(), c.message);
    EXPECT_TRUE(form_->Form().Visible());
    // The stream is opened once per test and gathers the lines of all cases, so the line is
    // searched for and the whole text is not compared.
    EXPECT_NE(Trace().find("error \"" + (c.traced.empty() ? c.message : c.traced) + "\"\n"),
              std::string::npos)
        << Trace();
    EXPECT_EQ(form_->ShockwaveFlashEx1().HeldMovieSize(), 0u);
    // Assigning a new form would construct it before destroying the old one; the reset keeps two
    // from existing together.
    form_.reset();
  }
}

// The window closed by the user, as the window manager asks for it and by
// Alt+F4 (which the window handles itself).
void SendDelete(GtkWidget* window) {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void SendAltF4(GtkWidget* window) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.keyval = GDK_KEY_F4;
  event->key.state = GDK_MOD1_MASK;
  event->key.time = GDK_CURRENT_TIME;
  // An event made by hand has no device, and GTK expects key events to name the keyboard they come
  // from.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST_F(Form1GuiTest, ClosingTheWindowQuitsAndPutsTheDisplayBack) {
  struct Case {
    const char* name;
    void (*close)(GtkWidget*);
  };
  for (const Case& c : {Case{"window manager close", SendDelete}, Case{"Alt+F4", SendAltF4}}) {
    SCOPED_TRACE(c.name);
    Offer1024x768(true);
    content_.records = {swfwriter::MakeDemoMovie({12, {}, false, true})};
    CreateForm();
    form_->FormCreate();
    ASSERT_EQ(platform::gtk::PrimaryScreenSize().width, 1024);
    // Lives on the stack while the timer holds its address, which holds because RunApplication
    // below runs the loop in which the timer fires.
    std::pair<void (*)(GtkWidget*), GtkWidget*> closing(c.close, GTK_WIDGET(form_->Form().Window()));
    // The delay lets the close arrive inside the running loop, as a user's would.
    g_timeout_add(
        500,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<std::pair<void (*)(GtkWidget*), GtkWidget*>*>(data);
          self->first(self->second);
          return G_SOURCE_REMOVE;
        },
        &closing);
    ASSERT_TRUE(RunApplication(60)) << Trace();
    EXPECT_EQ(platform::gtk::PrimaryScreenSize().width, 1280);
    // Only the end is compared, because the second case's lines follow those of the first in the
    // same trace.
    EXPECT_TRUE(Trace().ends_with("\ndisplay 1280x1024 changed\nquit\n")) << Trace();
    form_.reset();
    // The old application has already terminated, and RunApplication reads that flag, so the next
    // case needs a new one. The form goes first because it was given a reference to the
    // application.
    application_ = std::make_unique<platform::gtk::TApplication>();
  }
}

// The database is read on a worker: the message loop goes on turning (the
// page and the player load meanwhile), and the movie still arrives.
TEST_F(Form1GuiTest, MessageLoopTurnsWhileTheDatabaseOpens) {
  content_.records = {swfwriter::MakeDemoMovie({12, {{2, "helpquit", ""}}, false, true})};
  // Atomic because the main loop sets it while the worker polls it.
  std::atomic<bool> loop_turned{false};
  bool turned_during_open = false;
  content_.on_open = [&] {
    // g_idle_add may be called from another thread; the callback itself runs in the main loop, so
    // the flag can turn true only if that loop is free.
    g_idle_add(
        +[](gpointer data) -> gboolean {
          static_cast<std::atomic<bool>*>(data)->store(true);
          return G_SOURCE_REMOVE;
        },
        &loop_turned);
    // Generous: the loop only has to turn once; a road on the GUI thread never lets it.
    for (int i = 0; i < 100 && !loop_turned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Recorded before the opening returns, since the loop would turn later in any case. The test
    // reads it after the content road has ended.
    turned_during_open = loop_turned;
  };
  CreateForm();
  form_->FormCreate();
  FinishContentRoad();
  EXPECT_TRUE(turned_during_open);
  EXPECT_EQ(form_->CreationError(), "");
  EXPECT_TRUE(RunUntil([&] { return form_->Form().Visible(); }, 30));
  EXPECT_GT(form_->ShockwaveFlashEx1().HeldMovieSize(), 0u);
  ASSERT_TRUE(RunApplication(60)) << Trace();
}

TEST_F(Form1GuiTest, ScreenshotShowsTheMovieRendered) {
  Offer1024x768(true);
  content_.records = {swfwriter::MakeDemoMovie({12, {}, false, true})};
  CreateForm();
  bool loaded = false;
  // Must be set before FormCreate starts the road, or the load could pass unnoticed.
  form_->ShockwaveFlashEx1().OnMovieLoaded = [&](const std::string&) { loaded = true; };
  form_->FormCreate();
  ASSERT_TRUE(RunUntil([&] { return loaded; }, 30));
  struct Probe {
    int x, y;
    int r, g, b;
  };
  const Probe probes[] = {{10, 10, 40, 90, 160},     // header bar
                          {100, 200, 250, 200, 60},  // yellow panel
                          {350, 370, 200, 60, 60},   // red square
                          {20, 700, 240, 240, 230},  // background
                          {800, 170, 60, 170, 80}};  // first button
  // Takes one picture of the root window and tests every probe against it, so all the colours must
  // be right at the same moment.
  auto matches = [&] {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, 1024, 768);
    if (!shot) return false;
    bool all = true;
    int stride = gdk_pixbuf_get_rowstride(shot);
    int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    for (const auto& p : probes) {
      // Rows may be padded, so the row offset uses the stride. With 3 channels and a stride of
      // 3072, the probe at (350, 370) lies at 370 * 3072 + 350 * 3 = 1137690.
      const guchar* px = pixels + p.y * stride + p.x * channels;
      // Allows 3 steps of difference per channel: for the header bar's red of 40, values from 37
      // to 43 pass.
      if (std::abs(px[0] - p.r) > 3 || std::abs(px[1] - p.g) > 3 || std::abs(px[2] - p.b) > 3) all = false;
    }
    // The picture is written only on a full match, so a failing run does not replace an earlier
    // one.
    if (all)
      gdk_pixbuf_save(shot, (fs::path(MVR_BINARY_DIR) / "tests" / "form1_screenshot.png").c_str(), "png",
                      nullptr, nullptr);
    // Each poll makes a new picture, so it has to be released on the failing polls too.
    g_object_unref(shot);
    return all;
  };
  // Loaded does not yet mean painted, so the screen is polled until the colours appear or the time
  // runs out.
  EXPECT_TRUE(RunUntil(matches, 20));
}

}  // namespace
}  // namespace shell

/*
 * Runs the console dialogs over pipes, checks which dialogs answer when none are installed, and
 * steps a wait dialog on a clock moved by hand. A console case puts all its input into a pipe
 * before the dialog starts and compares the whole output afterwards, so it needs neither a
 * terminal nor a second thread. The installed dialogs and the platform's password hook outlive a
 * single test, so the test that replaces them keeps the old ones and puts them back at its end.
 */
#include "engine/components/dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/components/console_dialogs.h"
#include "platform/dialogs.h"

namespace mvr {
namespace {

// A console whose input is a pipe filled in advance and whose output is captured.
class PipeConsole {
 public:
  explicit PipeConsole(const std::string& typed) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    // Nothing reads the pipe yet, so the text must fit the pipe's buffer or this write would
    // block. Closing the write end afterwards makes input without Enter, such as "abc", finish
    // with end of file instead of a hang.
    EXPECT_EQ(::write(in_[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(in_[1]);
  }
  ~PipeConsole() {
    ::close(in_[0]);
    ::close(out_[0]);
    if (out_[1] >= 0) ::close(out_[1]);
  }
  TMVRConsoleDialogs Dialogs() const { return TMVRConsoleDialogs(in_[0], out_[1]); }
  // The read loop ends only when no write end is open, so that end is closed first, and the -1
  // keeps the destructor from closing it again. Reading drains the pipe: a second call returns an
  // empty string.
  std::string Shown() {
    ::close(out_[1]);
    out_[1] = -1;
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out_[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int in_[2]{-1, -1};
  int out_[2]{-1, -1};
};

TEST(ConsoleDialogsTest, PasswordPromptReadsUntilEnter) {
  struct Case {
    std::string typed;
    bool ok;
    std::string password;
  };
  // Byte 0x7f erases one character, so "sec", 0x7f, "x" gives "sex", and a carriage return counts
  // as Enter. Byte 0x03 cancels even with a full line behind it. Its literal is split because "cd"
  // would otherwise be read as more hex digits.
  for (const Case& c : {Case{"secret\n", true, "secret"}, Case{"sec\x7fx\r", true, "sex"},
                        Case{"\n", true, ""}, Case{"", false, ""}, Case{"abc", false, ""},
                        Case{"ab\x03"
                             "cd\n",
                             false, ""},
                        Case{"ab\x04", false, ""}}) {
    SCOPED_TRACE(c.typed);
    PipeConsole console(c.typed);
    // The old value shows that a refused prompt empties the caller's string.
    std::string password = "stale";
    EXPECT_EQ(console.Dialogs().ShowPasswordDialog("", password), c.ok);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(console.Shown(), "Database authentication\nPassword: \n");
  }
}

TEST(ConsoleDialogsTest, NameLineAndQuestions) {
  PipeConsole console("pw\n");
  std::string password;
  EXPECT_TRUE(console.Dialogs().ShowPasswordDialog("ya.rar", password));
  EXPECT_EQ(console.Shown(), "Database authentication\nya.rar\nPassword: \n");
  PipeConsole yes("y\n");
  EXPECT_TRUE(yes.Dialogs().Confirm("Repair?"));
  EXPECT_EQ(yes.Shown(), "Repair? [y/N] ");
  PipeConsole no("\n");
  // An empty line and end of input both count as no, so a repair needs an explicit answer.
  EXPECT_FALSE(no.Dialogs().Confirm("Repair?"));
  PipeConsole eof("");
  EXPECT_FALSE(eof.Dialogs().Confirm("Repair?"));
}

TEST(DialogsTest, DefaultInstallationUsesThePlatformPasswordDialog) {
  auto previous = SetDialogs(nullptr);
  std::string password;
  EXPECT_FALSE(Dialogs().ShowPasswordDialog("", password));  // nothing installed: no password
  auto old_platform = platform::SetPasswordDialog([](std::string_view, std::string& typed) {
    typed = "from gui";
    return true;
  });
  EXPECT_TRUE(Dialogs().ShowPasswordDialog("", password));
  EXPECT_EQ(password, "from gui");
  // The platform hook supplies passwords only; a question is still answered with no.
  EXPECT_FALSE(Dialogs().Confirm("Repair?"));
  platform::SetPasswordDialog(std::move(old_platform));
  SetDialogs(std::move(previous));
}

// A wait dialog whose clock the test moves.
class ClockedWait : public TMVRWaitDialog {
 public:
  // The clock reads the caller's variable by reference, so that variable must outlive the dialog.
  explicit ClockedWait(std::chrono::steady_clock::time_point& now) : TMVRWaitDialog([&now] { return now; }) {}
  int shows = 0;

 protected:
  void OnShow() override { ++shows; }
};

TEST(WaitDialogTest, ShowsOnlyForWorkStillBelowHalfAfterTheDelay) {
  auto now = std::chrono::steady_clock::time_point{};
  ClockedWait fast(now);
  fast.Start("Repairing Database...");
  EXPECT_TRUE(fast.Step(10));
  now += std::chrono::milliseconds(400);
  EXPECT_TRUE(fast.Step(60));
  now += std::chrono::milliseconds(200);
  fast.Step(70);  // past the delay but above half: stays hidden
  EXPECT_EQ(fast.shows, 0);
  fast.Finish();

  // The clock already stands at 600 ms here, so the delay has to count from Start. After 500 ms at
  // 20 percent the dialog shows.
  ClockedWait slow(now);
  slow.Start("Repairing Database...");
  now += std::chrono::milliseconds(500);
  slow.Step(20);
  EXPECT_TRUE(slow.Visible());
  EXPECT_EQ(slow.shows, 1);
  slow.Abort();
  // A false result from Step is how the working loop learns of the abort.
  EXPECT_FALSE(slow.Step(30));
  slow.Finish();
  EXPECT_FALSE(slow.Visible());
  EXPECT_EQ(slow.Message(), "Repairing Database...");
}

}  // namespace
}  // namespace mvr

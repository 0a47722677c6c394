/*
 * Runs the hidden-line prompt in a child process on a pseudo terminal and checks three things:
 * what the child read, what the terminal showed, and whether echo is on again afterwards. The
 * child reports through its exit status, since the line it read stays in its own memory. Each test
 * waits for the prompt before it types or sends a signal, because the terminal could echo anything
 * typed earlier.
 */
#include "engine/components/terminal_prompt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/pseudo_terminal.h"

namespace mvr {
namespace {

using test_support::PseudoTerminal;

// Distinct from the usual 0 and 1 and from the statuses above 128 that stand for signals, so no
// other ending looks like a result.
constexpr int kEntered = 10;
constexpr int kCancelled = 11;
constexpr int kOtherLine = 12;

// A child reads one hidden line from its controlling terminal; its exit
// status tells whether it got `expected`.
void StartPrompt(PseudoTerminal& terminal, const std::string& expected) {
  terminal.Start([&] {
    std::string line;
    if (!TMVRTerminal().ReadHiddenLine("Password: ", line)) return kCancelled;
    return line == expected ? kEntered : kOtherLine;
  });
}

TEST(TerminalPromptTest, HiddenLineOnARealTerminal) {
  struct Case {
    std::string typed;
    int status;
  };
  // Both 0x7f and 0x08 erase: "sed" becomes "se", "cre" makes it "secre", 0x08 leaves "secr", and
  // "et" completes "secret". The literals are split because "c" and "e" would count as hex digits.
  // A bare Enter is an accepted empty line, not a cancel.
  const Case cases[] = {
      {"secret\n", kEntered},
      {"sed\x7f"
       "cre\x08"
       "et\r",
       kEntered},
      {"\n", kOtherLine},
      {"sec\x03", kCancelled},
      {"sec\x04", kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    PseudoTerminal terminal;
    StartPrompt(terminal, "secret");
    ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.Output();
    terminal.Type(c.typed);
    EXPECT_EQ(terminal.Wait(), c.status);
    EXPECT_EQ(terminal.Output(), "Password: \n") << "nothing typed is echoed";
    EXPECT_TRUE(terminal.EchoOn());
  }
}

TEST(TerminalPromptTest, ATerminatingSignalRestoresTheTerminalFirst) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    PseudoTerminal terminal;
    StartPrompt(terminal, "secret");
    ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.Output();
    terminal.Type("sec");
    terminal.Signal(signal_number);
    // SIGINT, for example, is 2 and gives 130.
    EXPECT_EQ(terminal.Wait(), 128 + signal_number);
    EXPECT_TRUE(terminal.EchoOn());
  }
}

// Waits until `pid` has no signal pending and sleeps (back in its read), so
// that what is typed next meets the settings the signal left.
void WaitUntilReadingAgain(pid_t pid) {
  // Gives up after about a minute, 6000 rounds of 10 ms, and returns without an error; the checks
  // in the caller then decide.
  for (int i = 0; i < 6000; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool pending = false;
    bool sleeping = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
        // Each of these lines holds a hex mask, so any digit other than 0 after the 7-character
        // label means a signal is waiting. One mask is for the thread, the other for the whole
        // process.
        pending = pending || line.find_first_not_of("0\t ", 7) != std::string::npos;
      }
      if (line.rfind("State:", 0) == 0) {
        const std::size_t state = line.find_first_not_of(" \t", 6);
        sleeping = state != std::string::npos && line[state] == 'S';
      }
    }
    if (!pending && sleeping) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(TerminalPromptTest, AnIgnoredSignalLeavesThePromptAsItWas) {
  PseudoTerminal terminal;
  terminal.Start([] {
    ::signal(SIGHUP, SIG_IGN);
    std::string line;
    if (!TMVRTerminal().ReadHiddenLine("Password: ", line)) return kCancelled;
    return line == "secret" ? kEntered : kOtherLine;
  });
  ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.Output();
  terminal.Type("sec");
  terminal.Signal(SIGHUP);
  // Typing at once could finish the line before the signal arrives, and the test would prove
  // nothing.
  WaitUntilReadingAgain(terminal.Pid());
  terminal.Type("ret\n");
  // The "sec" typed before the signal must survive it and join with "ret".
  EXPECT_EQ(terminal.Wait(), kEntered);
  EXPECT_EQ(terminal.Output(), "Password: \n") << "still silent";
  EXPECT_TRUE(terminal.EchoOn());
}

}  // namespace
}  // namespace mvr

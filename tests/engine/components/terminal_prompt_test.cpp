#include "engine/components/terminal_prompt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/pseudo_terminal.h"

namespace mvr {
namespace {

using test_support::PseudoTerminal;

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
    EXPECT_EQ(terminal.Wait(), 128 + signal_number);
    EXPECT_TRUE(terminal.EchoOn());
  }
}

}  // namespace
}  // namespace mvr

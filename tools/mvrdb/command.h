// The subcommand framework of mvrdb: each subcommand is a name, a one-line
// summary, a usage text and a function that runs it over the given streams.
// Exit codes: 0 success, 1 failure (message on stderr), 2 usage error,
// 141 when the reader of the output went away (no message).
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mvrdb {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// 128 + SIGPIPE: what a shell reports for a writer that SIGPIPE ended.
inline constexpr int kExitPipeClosed = 141;

// The streams a command reads and writes; tests pass string streams.
struct CommandIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // True when the password prompt may use the controlling terminal.
  bool interactive = false;
  // True in mvrdb's own process: a password variable leaves the environment
  // (its bytes wiped) once read. Commands run inside another program leave
  // that program's environment alone.
  bool take_password_variables = false;
  // Whether `err` is a terminal: progress bars are drawn only there, never
  // into a file or a pipe. Tests that draw a bar leave it true.
  bool err_is_terminal = true;
  // How long quick work (an index build) runs before its progress shows.
  std::chrono::milliseconds progress_delay{1000};
};

// Raised for a malformed command line; the runner prints it with the usage and exits 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string name;
  std::string summary;
  std::string usage;  // full --help text of the subcommand
  std::function<int(const std::vector<std::string>& args, CommandIo& io)> run;
};

// Every subcommand, in the order --help lists them.
const std::vector<Command>& AllCommands();

// Runs the tool over argv (without the program name) and flushes the output.
// An output that cannot be written ends the run: EPIPE quietly with 141, any
// other error with "mvrdb: cannot write output: <reason>" and 1.
int RunMvrdb(const std::vector<std::string>& args, CommandIo& io);

}  // namespace mvrdb

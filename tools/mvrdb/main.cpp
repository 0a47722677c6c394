#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "tools/mvrdb/command.h"
#include "tools/mvrdb/output_buffer.h"

namespace {

// A password prompt needs a controlling terminal, not a terminal on stdin:
// `mvrdb cipher encrypt < file` still prompts on the terminal.
bool HasControllingTerminal() {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  // SIGPIPE keeps its default: a reader that goes away ends the process as it
  // ends other tools. Where it is ignored, the write fails with EPIPE and the
  // run ends quietly with the same status, 141.
  mvrdb::OutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit);
  mvrdb::CommandIo io{std::cin, out, std::cerr, HasControllingTerminal(), true, isatty(STDERR_FILENO) == 1};
  return mvrdb::RunMvrdb(args, io);
}

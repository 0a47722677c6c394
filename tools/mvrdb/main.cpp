#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "tools/mvrdb/command.h"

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
  mvrdb::CommandIo io{std::cin, std::cout, std::cerr, HasControllingTerminal(), true};
  int status = mvrdb::RunMvrdb(args, io);
  std::cout.flush();
  return status;
}

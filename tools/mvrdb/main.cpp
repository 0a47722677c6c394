#include <unistd.h>

#include <iostream>

#include "tools/mvrdb/command.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  mvrdb::CommandIo io{std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) != 0};
  int status = mvrdb::RunMvrdb(args, io);
  std::cout.flush();
  return status;
}

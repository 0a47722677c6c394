// Runs mvrdb in-process over string streams, for the subcommand tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/mvrdb/command.h"

namespace mvrdb::testing {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs `mvrdb ARGS` with `input` on stdin and no terminal.
inline ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  CommandIo io{in, out, err, false};
  int status = RunMvrdb(args, io);
  return {status, out.str(), err.str()};
}

}  // namespace mvrdb::testing

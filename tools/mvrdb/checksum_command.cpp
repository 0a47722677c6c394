// mvrdb checksum: the engine checksum of stdin as eight hex digits.
#include <iostream>

#include "engine/compression/compression.h"
#include "platform/format.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

int RunChecksum(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser({}, {});
  parser.Parse(args);
  parser.RequirePositionals(0, 0);
  // The register needs no final step, so the input is folded in chunk by chunk.
  std::uint32_t crc = 0;
  char chunk[1 << 16];
  while (io.in.read(chunk, sizeof chunk) || io.in.gcount() > 0) {
    crc = mvr::ComputeCrc32(crc, chunk, io.in.gcount());
  }
  io.out << platform::Format("%.8x", {crc}) << "\n";
  return kExitOk;
}

}  // namespace

Command MakeChecksumCommand() {
  return {"checksum", "print the engine checksum of stdin",
          "Usage: mvrdb checksum\n\n"
          "Prints the engine's CRC-32 of all of stdin (reflected polynomial 0xEDB88320,\n"
          "started from 0, no inversion) as eight lower-case hex digits.\n",
          RunChecksum};
}

}  // namespace mvrdb

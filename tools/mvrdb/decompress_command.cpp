// mvrdb decompress: DecompressBuffer over stdin, the decoded bytes on stdout.
#include <iostream>
#include <limits>

#include "engine/compression/compression.h"
#include "platform/format.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/compression_io.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

// Takes the same path as RunCompress in the other direction: options first, then all of stdin,
// then one engine call, and output only after that call has succeeded.
int RunDecompress(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser({"--algorithm", "--expected-size"}, {});
  parser.Parse(args);
  parser.RequirePositionals(0, 0);
  auto name = parser.Value("--algorithm");
  if (!name) throw UsageError("--algorithm is required");
  // Tested separately because IntValue would fall back to its default of 0, and a forgotten option
  // would look like an expected length of zero.
  if (!parser.Has("--expected-size")) throw UsageError("--expected-size is required");
  const std::uint8_t algorithm = ParseAlgorithmOption(*name);
  // The upper bound is the largest 32-bit signed value, so the cast loses nothing.
  const auto expected = static_cast<std::int32_t>(
      parser.IntValue("--expected-size", 0, 0, std::numeric_limits<std::int32_t>::max()));
  const auto input = ReadCompressionInput(io.in);
  const auto input_size = static_cast<std::int32_t>(input.size());
  mvr::EngineBuffer output;
  // Goes into the call as the expected length and is used afterwards as the number of bytes to
  // write. The untouched copy in expected lets the failure message show the length that was asked
  // for.
  std::int32_t size = expected;
  if (!mvr::DecompressBuffer(algorithm, input.data(), input_size, size, output)) {
    io.err << platform::Format("Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                               {algorithm, input_size, expected})
           << "\n";
    return kExitFailure;
  }
  WriteBytes(io.out, output.data(), static_cast<std::size_t>(size));
  return kExitOk;
}

}  // namespace

Command MakeDecompressCommand() {
  return {"decompress", "decompress stdin to stdout with an engine algorithm",
          "Usage: mvrdb decompress --algorithm ZLIB|BZIP|PPM --expected-size N\n\n"
          "Decodes all of stdin as one compressed buffer and writes the decoded bytes\n"
          "to stdout. N is the decoded length the caller expects; output longer than N\n"
          "is refused. Fails (exit 1) on damaged input.\n",
          RunDecompress};
}

}  // namespace mvrdb

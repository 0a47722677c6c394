// mvrdb compress: CompressBuffer over stdin, the coder's output on stdout.
#include <iostream>

#include "engine/compression/compression.h"
#include "platform/format.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/compression_io.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

// The whole command line is checked before stdin is read, so a usage error consumes no input.
// Nothing reaches stdout until the coder has succeeded, so a refused buffer leaves only the
// message on stderr.
int RunCompress(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser({"--algorithm", "--mode"}, {});
  parser.Parse(args);
  parser.RequirePositionals(0, 0);
  auto name = parser.Value("--algorithm");
  if (!name) throw UsageError("--algorithm is required");
  const std::uint8_t algorithm = ParseAlgorithmOption(*name);
  // The bounds 0 to 255 keep the cast to a byte lossless; whether the chosen coder takes the mode
  // is left to CompressBuffer, which reports a refusal by returning false.
  const auto mode = static_cast<std::uint8_t>(parser.IntValue("--mode", 1, 0, 255));
  const auto input = ReadCompressionInput(io.in);
  // The narrowing cannot overflow, because ReadCompressionInput throws for input above 2147483647
  // bytes.
  const auto input_size = static_cast<std::int32_t>(input.size());
  mvr::EngineBuffer output;
  std::int32_t output_size = 0;
  if (!mvr::CompressBuffer(algorithm, mode, input.data(), input_size, output, output_size)) {
    io.err << platform::Format(
                  "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                  {algorithm, mode, input_size, output_size})
           << "\n";
    return kExitFailure;
  }
  // The length comes from output_size, which the coder call reports, and not from the size of the
  // buffer object.
  WriteBytes(io.out, output.data(), static_cast<std::size_t>(output_size));
  return kExitOk;
}

}  // namespace

Command MakeCompressCommand() {
  return {"compress", "compress stdin to stdout with an engine algorithm",
          "Usage: mvrdb compress --algorithm ZLIB|BZIP|PPM [--mode M]\n\n"
          "Compresses all of stdin as one buffer and writes exactly the coder's output\n"
          "to stdout (a plain zlib or bzip2 stream, or a PPM stream with its 4-byte\n"
          "parameter word). --mode is the zlib level (0..9), the bzip2 block size in\n"
          "100 000 bytes (1..9) or the PPM parameter set (1..9); default 1.\n"
          "Fails (exit 1) on empty input or when the coder refuses the mode.\n",
          RunCompress};
}

}  // namespace mvrdb

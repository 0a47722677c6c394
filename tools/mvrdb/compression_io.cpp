/*
 * Moves whole buffers between the standard streams and memory for the compression subcommands, and
 * turns an algorithm name into its id, raising an exception on failure.
 */
#include "tools/mvrdb/compression_io.h"

#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "engine/compression/compression.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {

std::vector<std::uint8_t> ReadCompressionInput(std::istream& in) {
  std::vector<std::uint8_t> bytes;
  char chunk[65536];
  constexpr auto kLimit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  // A short last read sets the fail state but still delivers bytes, hence the gcount test: 70000
  // bytes arrive as 65536, then 4464, and the next read gets 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    auto got = static_cast<std::size_t>(in.gcount());
    if (bytes.size() + got > kLimit) throw std::runtime_error("input too large: more than 2147483647 bytes");
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

void WriteBytes(std::ostream& out, const std::uint8_t* data, std::size_t size) {
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Flushing before the test brings out errors that buffering would otherwise hide until later.
  out.flush();
  if (!out) throw std::runtime_error("cannot write the output");
}

std::uint8_t ParseAlgorithmOption(const std::string& name) {
  std::uint8_t algorithm = mvr::CompressionAlgorithmFromName(name);
  if (algorithm == mvr::kCompressionNone) {
    throw UsageError("--algorithm must be ZLIB, BZIP or PPM, not '" + name + "'");
  }
  return algorithm;
}

}  // namespace mvrdb

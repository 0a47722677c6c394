// Shared by the compress, decompress and checksum subcommands: whole-input
// reading, raw output, and the --algorithm option.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace mvrdb {

// Reads the whole input; raises std::runtime_error ("input too large") beyond
// the 32-bit sizes the engine's buffer functions take.
std::vector<std::uint8_t> ReadCompressionInput(std::istream& in);
void WriteBytes(std::ostream& out, const std::uint8_t* data, std::size_t size);
// "ZLIB", "BZIP" or "PPM" in any case; raises UsageError for anything else.
std::uint8_t ParseAlgorithmOption(const std::string& name);

}  // namespace mvrdb

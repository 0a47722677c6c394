/*
 * Runs the compress, decompress and checksum commands and compares their bytes, messages and exit
 * statuses with fixed texts or with direct calls to the engine. Most tests go through RunCommand,
 * which feeds a string as stdin and collects both output streams in memory. The last test starts
 * the built program through the shell instead, because real files and pipes are where bytes could
 * be altered. Input comes from a generator with a fixed seed, so repeated calls give equal data.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "engine/compression/compression.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result RunCommand(const std::vector<std::string>& args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  CommandIo io{in, out, err, false};
  int status = RunMvrdb(args, io);
  return {status, out.str(), err.str()};
}

// Every third byte is random and the others are letters from a five-letter cycle: a random byte,
// 'b', 'c', a random byte, 'e', 'a' and so on. The data therefore shrinks under compression yet
// still holds arbitrary byte values, zeros and line ends included.
std::string Sample(std::size_t n) {
  std::mt19937 rng(9);
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text.push_back(i % 3 == 0 ? static_cast<char>(rng()) : static_cast<char>('a' + i % 5));
  }
  return text;
}

TEST(CompressionCommandsTest, CompressWritesExactlyTheBufferOutput) {
  const std::string input = Sample(20000);
  // The mixed case of the names is deliberate: "bzip" and "Ppm" must be accepted like "ZLIB".
  for (auto [name, id, mode] :
       {std::tuple{"ZLIB", mvr::kCompressionZlib, 6}, std::tuple{"bzip", mvr::kCompressionBzip, 9},
        std::tuple{"Ppm", mvr::kCompressionPpm, 2}}) {
    auto packed = RunCommand({"compress", "--algorithm", name, "--mode", std::to_string(mode)}, input);
    ASSERT_EQ(packed.status, kExitOk) << packed.err;
    mvr::EngineBuffer expected;
    std::int32_t size = 0;
    ASSERT_TRUE(mvr::CompressBuffer(id, static_cast<std::uint8_t>(mode),
                                    reinterpret_cast<const std::uint8_t*>(input.data()),
                                    static_cast<std::int32_t>(input.size()), expected, size));
    // The length is passed explicitly because compressed data may contain zero bytes.
    EXPECT_EQ(packed.out,
              std::string(reinterpret_cast<const char*>(expected.data()), static_cast<std::size_t>(size)));

    auto unpacked = RunCommand({"decompress", "--algorithm", name, "--expected-size", "20000"}, packed.out);
    ASSERT_EQ(unpacked.status, kExitOk) << unpacked.err;
    EXPECT_EQ(unpacked.out, input);
  }
}

TEST(CompressionCommandsTest, CoderFailuresPrintTheSizes) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  // These arguments parse correctly and fail in the coder, so the status is kExitFailure rather
  // than kExitUsage. OutSize is 0 for compress and the requested size for decompress.
  const std::vector<Case> cases = {
      {{"compress", "--algorithm", "ZLIB", "--mode", "6"},
       "",
       "Compress buffer failed. CompAlg = 1, CompMode = 6, InSize = 0, OutSize = 0\n"},
      {{"compress", "--algorithm", "ZLIB", "--mode", "10"},
       "abc",
       "Compress buffer failed. CompAlg = 1, CompMode = 10, InSize = 3, OutSize = 0\n"},
      {{"compress", "--algorithm", "BZIP", "--mode", "0"},
       "abc",
       "Compress buffer failed. CompAlg = 2, CompMode = 0, InSize = 3, OutSize = 0\n"},
      {{"decompress", "--algorithm", "ZLIB", "--expected-size", "100"},
       "hello",
       "Decompress buffer failed. CompAlg = 1, InSize = 5, OutSize = 100\n"},
      {{"decompress", "--algorithm", "PPM", "--expected-size", "7"},
       "xyzw",
       "Decompress buffer failed. CompAlg = 3, InSize = 4, OutSize = 7\n"},
  };
  for (const Case& c : cases) {
    auto result = RunCommand(c.args, c.input);
    EXPECT_EQ(result.status, kExitFailure) << c.message;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
  // A stream that decodes longer than the expected size is refused.
  auto packed = RunCommand({"compress", "--algorithm", "ZLIB"}, Sample(1000));
  EXPECT_EQ(RunCommand({"decompress", "--algorithm", "ZLIB", "--expected-size", "999"}, packed.out).status,
            kExitFailure);
}

TEST(CompressionCommandsTest, UsageErrors) {
  // Mode 256 is a usage error, while mode 10 in the test above gets as far as the coder: the coder
  // takes the mode as one byte.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"compress"},
           {"compress", "--algorithm", "NONE"},
           {"compress", "--algorithm", "gzip"},
           {"compress", "--algorithm", "ZLIB", "--mode", "256"},
           {"compress", "--algorithm", "ZLIB", "extra"},
           {"decompress", "--algorithm", "ZLIB"},
           {"decompress", "--algorithm", "ZLIB", "--expected-size", "-1"},
           {"checksum", "--mode", "1"},
       }) {
    EXPECT_EQ(RunCommand(args, "abc").status, kExitUsage) << args.back();
  }
  EXPECT_EQ(RunCommand({"compress", "--help"}).status, kExitOk);
}

TEST(CompressionCommandsTest, ChecksumPrintsEightHexDigits) {
  // The engine's CRC starts from 0, so empty input gives 0. The common zip CRC-32 of these nine
  // digits is cbf43926, so a stock routine is no replacement.
  EXPECT_EQ(RunCommand({"checksum"}, "123456789").out, "2dfd2d88\n");
  EXPECT_EQ(RunCommand({"checksum"}, "").out, "00000000\n");
  const std::string big = Sample(200000);
  std::uint32_t crc = mvr::ComputeCrc32(0, big.data(), static_cast<std::int64_t>(big.size()));
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08x\n", crc);
  EXPECT_EQ(RunCommand({"checksum"}, big).out, expected);
}

TEST(CompressionCommandsTest, BinaryPipesBytesUnchanged) {
  const std::string tool = std::string(MVR_BINARY_DIR) + "/bin/mvrdb";
  const std::string dir = ::testing::TempDir();
  const std::string plain = dir + "/mvrdb_compression_plain.bin";
  {
    std::FILE* file = std::fopen(plain.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::string bytes = Sample(50000);
    // The explicit length of 4 keeps the zero byte inside the literal. These bytes bring the file
    // to 50004, the expected size given to decompress below.
    bytes += std::string("\r\n\0\x1a", 4);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // The shell returns the status of the last command, cmp, so a failing mvrdb shows up here as
  // output that differs from the plain file.
  const std::string command = tool + " compress --algorithm BZIP --mode 3 < " + plain + " | " + tool +
                              " decompress --algorithm BZIP --expected-size 50004 | cmp -s - " + plain;
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::FILE* pipe = popen(("printf 123456789 | " + tool + " checksum").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_STREQ(line, "2dfd2d88\n");
  std::remove(plain.c_str());
}

}  // namespace
}  // namespace mvrdb

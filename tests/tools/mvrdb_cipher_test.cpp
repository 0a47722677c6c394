/*
 * Tests the cipher command by comparing its output with what the engine's own EncryptBufferInPlace
 * makes of the same bytes, then decrypting it back. The fixture puts a password with non-ASCII
 * bytes into an environment variable, and most runs name that variable on the command line. Other
 * tests cover the remaining password sources, the ids that only copy, wrong usage and missing
 * passwords. The last test runs the built binary in a shell pipeline instead of going through
 * RunTool.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/crypto/cipher.h"
#include "tests/tools/tool_run.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

using testing::RunTool;
using testing::ToolRun;

// Pseudo-random but repeatable: the same size and seed give the same bytes, so a failure can be
// reproduced. The unsigned arithmetic wraps by design.
std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat with short periods.
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

// Takes `data` by value because the engine encrypts in place; the caller's plain text stays intact
// for later comparison. A refusal by the engine is recorded as a test failure, but the bytes are
// still returned.
std::string EngineEncrypt(std::uint8_t id, std::string data, const std::string& password) {
  EXPECT_TRUE(mvr::EncryptBufferInPlace(id, reinterpret_cast<std::uint8_t*>(data.data()),
                                        static_cast<std::int32_t>(data.size()), password));
  return data;
}

// The variable belongs to the whole process, so it is set before each test and removed after it; a
// test that overwrites it does not affect the next.
class MvrdbCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("MVRDB_CIPHER_TEST_PW", password_.c_str(), 1); }
  void TearDown() override { ::unsetenv("MVRDB_CIPHER_TEST_PW"); }

  ToolRun Cipher(const std::string& action, const std::string& id, const std::string& input) {
    return RunTool({"cipher", action, "--id", id, "--password-env", "MVRDB_CIPHER_TEST_PW"}, input);
  }

  // Bytes above 0x7F pass unchanged into the key.
  std::string password_ =
      "s"
      "\xE9"
      "cr"
      "\xFF"
      "t";
};

// The sizes are nothing at all, a single byte, 23, which is no multiple of 8 or 16, and 4056,
// which is 507 * 8 but leaves 8 over when divided by 16. The id also seeds the plain text, so each
// id gets different data.
TEST_F(MvrdbCipherTest, RoundTripsEveryIdWithTheEngineBytes) {
  for (int id = 0; id < 8; ++id) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{23}, std::size_t{4056}}) {
      SCOPED_TRACE(::testing::Message() << "id " << id << " size " << size);
      const std::string plain = Pattern(size, static_cast<unsigned>(id));
      ToolRun encrypted = Cipher("encrypt", std::to_string(id), plain);
      ASSERT_EQ(encrypted.status, kExitOk) << encrypted.err;
      EXPECT_EQ(encrypted.out, EngineEncrypt(static_cast<std::uint8_t>(id), plain, password_));
      ToolRun decrypted = Cipher("decrypt", std::to_string(id), encrypted.out);
      ASSERT_EQ(decrypted.status, kExitOk) << decrypted.err;
      EXPECT_EQ(decrypted.out, plain);
    }
  }
}

TEST_F(MvrdbCipherTest, LargeInputIsOneStream) {
  // Longer than the tool's chunks, ending in a partial block: still one buffer's bytes.
  const std::string plain = Pattern(2 * 48 * 4096 + 13, 9);
  for (const char* id : {"3", "Blowfish"}) {
    ToolRun encrypted = Cipher("encrypt", id, plain);
    ASSERT_EQ(encrypted.status, kExitOk) << encrypted.err;
    // The engine takes only numbers, so the name Blowfish is mapped to its id 4 here.
    const std::uint8_t numeric = std::string(id) == "3" ? 3 : 4;
    EXPECT_EQ(encrypted.out, EngineEncrypt(numeric, plain, password_));
    EXPECT_EQ(Cipher("decrypt", id, encrypted.out).out, plain);
  }
}

TEST_F(MvrdbCipherTest, IdsAboveSevenCopy) {
  const std::string plain = Pattern(100);
  for (const char* id : {"8", "255"}) EXPECT_EQ(Cipher("encrypt", id, plain).out, plain);
  // Nothing is keyed, so no password is asked for.
  ToolRun run = RunTool({"cipher", "decrypt", "--id", "200"}, plain);
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, plain);
}

// A variable that is set but empty is a valid, empty password. An unset variable is an error, as
// UnsetVariableFails checks.
TEST_F(MvrdbCipherTest, EmptyPasswordFromAnEmptyVariable) {
  ::setenv("MVRDB_CIPHER_TEST_PW", "", 1);
  const std::string plain = Pattern(40);
  ToolRun run = Cipher("encrypt", "0", plain);
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, EngineEncrypt(0, plain, ""));
}

TEST_F(MvrdbCipherTest, PasswordFileWithoutItsTrailingNewline) {
  const std::string path = ::testing::TempDir() + "/mvrdb_cipher_pw_" + std::to_string(::getpid());
  {
    std::ofstream file(path, std::ios::binary);
    file << password_ << "\n";
  }
  ::chmod(path.c_str(), 0600);
  const std::string plain = Pattern(50);
  // The file holds the password and one newline; the result must match the password alone. The
  // file is removed before the checks, so a failing check leaves nothing behind.
  ToolRun run = RunTool({"cipher", "encrypt", "--id", "6", "--password-file", path}, plain);
  ::unlink(path.c_str());
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, EngineEncrypt(6, plain, password_));
}

TEST_F(MvrdbCipherTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
  };
  // In order: no action, no id, an unknown action, an id one above the byte range, an unknown
  // cipher name, and a password given directly on the command line, which is not an accepted
  // option.
  const Case cases[] = {
      {{"cipher"}},
      {{"cipher", "encrypt", "--password-env", "MVRDB_CIPHER_TEST_PW"}},
      {{"cipher", "scramble", "--id", "0", "--password-env", "MVRDB_CIPHER_TEST_PW"}},
      {{"cipher", "encrypt", "--id", "256", "--password-env", "MVRDB_CIPHER_TEST_PW"}},
      {{"cipher", "encrypt", "--id", "Rot13", "--password-env", "MVRDB_CIPHER_TEST_PW"}},
      {{"cipher", "encrypt", "--id", "0", "--password", "secret"}},
  };
  for (const auto& c : cases) {
    ToolRun run = RunTool(c.args, "data");
    EXPECT_EQ(run.status, kExitUsage) << ::testing::PrintToString(c.args);
    // Wrong usage must leave standard output empty, so that a redirected file never receives
    // partial data.
    EXPECT_TRUE(run.out.empty());
  }
  ToolRun help = RunTool({"cipher", "--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("--password-env"), std::string::npos);
}

TEST_F(MvrdbCipherTest, NoTerminalAndNoOptionIsRefusedNotTheEmptyPassword) {
  ToolRun run = RunTool({"cipher", "encrypt", "--id", "0"}, "some bytes to encrypt");
  // This is a failure and not a usage error: the command line itself is well formed, only the
  // password cannot be had.
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.err,
            "No password was given: use --password-env VAR or --password-file FILE, or run on a terminal\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(MvrdbCipherTest, UnsetVariableFails) {
  ToolRun run = RunTool({"cipher", "encrypt", "--id", "0", "--password-env", "MVRDB_CIPHER_TEST_UNSET"}, "x");
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_NE(run.err.find("MVRDB_CIPHER_TEST_UNSET"), std::string::npos);
  EXPECT_TRUE(run.out.empty());
}

TEST_F(MvrdbCipherTest, BinaryRoundTripsAFileThroughPipes) {
  const std::string dir = ::testing::TempDir();
  const std::string plain_path = dir + "/mvrdb_cipher_plain_" + std::to_string(::getpid());
  const std::string back_path = plain_path + ".back";
  const std::string plain = Pattern(10000, 4);
  {
    std::ofstream file(plain_path, std::ios::binary);
    file << plain;
  }
  const std::string tool = std::string(MVR_BINARY_DIR) + "/bin/mvrdb";
  // Encrypts by name and decrypts by number, so the run also shows that Twofish_128 and 5 are the
  // same cipher. The shell reports the status of the last command in the pipe only; a failure of
  // the encrypting side shows up in the comparison of the bytes.
  const std::string command =
      tool + " cipher encrypt --id Twofish_128 --password-env MVRDB_CIPHER_TEST_PW < " + plain_path + " | " +
      tool + " cipher decrypt --id 5 --password-env MVRDB_CIPHER_TEST_PW > " + back_path;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream back(back_path, std::ios::binary);
  std::string result((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  ::unlink(plain_path.c_str());
  ::unlink(back_path.c_str());
  EXPECT_EQ(result, plain);
}

}  // namespace
}  // namespace mvrdb

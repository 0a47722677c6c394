// mvrdb cipher encrypt|decrypt --id N: one buffer, stdin to stdout, through
// the engine's cipher of id N keyed from a password. The input is one chained
// stream, so the output equals EncryptBufferInPlace / DecryptBufferInPlace of
// the whole input; it is worked through in chunks of whole blocks to keep
// memory flat for files of any size.
#include <charconv>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/crypto/cipher.h"
#include "engine/crypto/cipher_table.h"
#include "engine/crypto/secure_wipe.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

// A multiple of every block size (8, 16, 24), so only the last chunk can end in a partial block.
constexpr std::size_t kChunkBytes = 48 * 4096;

const char kUsage[] =
    "Usage: mvrdb cipher encrypt|decrypt --id N [password options] < input > output\n\n"
    "Encrypts or decrypts stdin as one buffer with cipher N, keyed from the password,\n"
    "and writes the result (same length) to stdout. N is 0..255 or a cipher name:\n"
    "  0 Rijndael_128  1 Rijndael_256  2 DES_Single  3 DES_Triple\n"
    "  4 Blowfish      5 Twofish_128   6 Twofish_256 7 Square\n"
    "  8..255 copy the input unchanged.\n\n"
    "Options:\n"
    "  --id N               the cipher id or name (required)\n";

std::uint8_t ParseCipherId(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size() && value <= 255) {
    return static_cast<std::uint8_t>(value);
  }
  int by_name = mvr::CipherIdFromName(text);
  if (by_name < 0)
    throw UsageError("--id needs a cipher id from 0 to 255 or a cipher name, not '" + text + "'");
  return static_cast<std::uint8_t>(by_name);
}

// Fills `buffer` from `in` as far as it goes; returns the bytes read.
std::size_t ReadChunk(std::istream& in, std::vector<char>& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size() && in) {
    in.read(buffer.data() + filled, static_cast<std::streamsize>(buffer.size() - filled));
    filled += static_cast<std::size_t>(in.gcount());
  }
  if (in.bad()) throw std::runtime_error("Cannot read the input");
  return filled;
}

int RunCipher(const std::vector<std::string>& raw_args, CommandIo& io) {
  std::set<std::string> options = PasswordOptions();
  options.insert("--id");
  ArgParser args(options, {});
  args.Parse(raw_args);
  args.RequirePositionals(1, 1);
  const std::string& action = args.Positionals()[0];
  if (action != "encrypt" && action != "decrypt") throw UsageError("action must be encrypt or decrypt");
  auto id_text = args.Value("--id");
  if (!id_text) throw UsageError("--id is required");
  const std::uint8_t id = ParseCipherId(*id_text);

  // The keyed cipher belongs to this run and is wiped when it ends; ids above 7 need no password.
  std::unique_ptr<mvr::crypto::TCipher> cipher = mvr::crypto::NewCipherOfId(id);
  if (cipher) {
    std::string password = ReadPassword(args, io);
    mvr::crypto::KeyForId(*cipher, id, password);
    mvr::crypto::SecureWipe(password.data(), password.size());
  }

  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const std::size_t size = ReadChunk(io.in, buffer);
    if (size == 0) break;
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    if (cipher && action == "encrypt") cipher->EncryptData(bytes, bytes, size);
    if (cipher && action == "decrypt") cipher->DecryptData(bytes, bytes, size);
    io.out.write(buffer.data(), static_cast<std::streamsize>(size));
    if (!io.out) throw std::runtime_error("Cannot write the output");
    if (size < buffer.size()) break;
  }
  mvr::crypto::SecureWipe(buffer.data(), buffer.size());
  io.out.flush();
  return kExitOk;
}

}  // namespace

Command MakeCipherCommand() {
  return {"cipher", "encrypt or decrypt stdin with one of the engine's ciphers",
          std::string(kUsage) + kPasswordHelp, RunCipher};
}

}  // namespace mvrdb

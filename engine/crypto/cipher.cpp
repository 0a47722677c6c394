/*
 * Runs one password-keyed encryption or decryption over a caller's buffer, and maps cipher ids to
 * display names and back. The two buffer functions differ only in the direction they hand to one
 * shared routine, which builds a cipher, keys it, transforms the bytes and drops it, so no cipher
 * state survives between calls.
 */
#include "engine/crypto/cipher.h"

#include <algorithm>
#include <cctype>

#include "engine/crypto/cipher_exception.h"
#include "engine/crypto/cipher_table.h"

namespace mvr {
namespace {

using crypto::TCipher;

enum class Direction { kEncrypt, kDecrypt };

// One call as the cipher layer has always run it: a cipher object constructed
// with the password (keyed once with the default hash), keyed again with the
// id's hash, used on the one buffer, destroyed.
bool TransformOnce(Direction direction, std::uint8_t cipher_id, std::uint8_t* buffer, std::int32_t size,
                   std::string_view password) {
  // Tested before the buffer checks, so an id of 8 or more succeeds even with a negative size or a
  // null buffer.
  if (!crypto::IsCipherId(cipher_id)) return true;
  try {
    if (size < 0 || (buffer == nullptr && size > 0)) {
      throw crypto::ECipherException(crypto::kCipherBadArgument, "Invalid buffer for the cipher");
    }
    std::unique_ptr<TCipher> cipher = crypto::CreateCipher(cipher_id, password);
    // Keying finishes before the first byte is written, so a key that is refused leaves the buffer
    // as it was.
    crypto::KeyForId(*cipher, cipher_id, password);
    const auto length = static_cast<std::size_t>(size);
    if (direction == Direction::kEncrypt) {
      cipher->EncryptData(buffer, buffer, length);
    } else {
      cipher->DecryptData(buffer, buffer, length);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string_view CipherName(std::uint8_t cipher_id) {
  return crypto::IsCipherId(cipher_id) ? crypto::kCipherNames[cipher_id] : std::string_view{};
}

int CipherIdFromName(std::string_view name) {
  auto same = [name](std::string_view candidate) {
    // Lengths must match too, so "Rijndael" does not find "Rijndael_128"; the unsigned char casts
    // keep tolower defined for negative char values.
    return std::ranges::equal(name, candidate, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (int id = 0; id < kCipherCount; ++id) {
    if (same(crypto::kCipherNames[id])) return id;
  }
  return -1;
}

bool EncryptBufferInPlace(std::uint8_t cipher_id, std::uint8_t* buffer, std::int32_t size,
                          std::string_view password) {
  return TransformOnce(Direction::kEncrypt, cipher_id, buffer, size, password);
}

bool DecryptBufferInPlace(std::uint8_t cipher_id, std::uint8_t* buffer, std::int32_t size,
                          std::string_view password) {
  return TransformOnce(Direction::kDecrypt, cipher_id, buffer, size, password);
}

}  // namespace mvr

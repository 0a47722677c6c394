#include "engine/crypto/cipher_blowfish.h"

#include <cstring>

#include "engine/crypto/secure_wipe.h"

namespace mvr::crypto {

void TCipher_Blowfish::ScheduleKey(const std::uint8_t* key, int length) {
  if (length <= 0) throw ECipherException(kCipherBadArgument, "TCipher_Blowfish needs at least one key byte");
  // The schedule reads the key as a cycle, so a key repeated to the library's
  // 4-byte minimum gives the same P-array as the short key itself.
  std::uint8_t repeated[56];
  std::size_t size = static_cast<std::size_t>(length);
  std::memcpy(repeated, key, size);
  while (size < 4) {
    std::memcpy(repeated + size, key, static_cast<std::size_t>(length));
    size += static_cast<std::size_t>(length);
  }
  blowfish_.SetKey(repeated, size);
  SecureWipe(repeated, sizeof repeated);
}

}  // namespace mvr::crypto

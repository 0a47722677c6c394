/*
 * Schedules Square from a zero-filled 16-byte copy of the key, so a short or empty key still fills
 * it, then wipes the copy.
 */
#include "engine/crypto/cipher_square.h"

#include <cstring>

#include "engine/crypto/secure_wipe.h"

namespace mvr::crypto {

void TCipher_Square::ScheduleKey(const std::uint8_t* key, int length) {
  std::uint8_t padded[16] = {};
  if (length > 0) std::memcpy(padded, key, static_cast<std::size_t>(length));
  square_.SetKey(padded, sizeof padded);
  SecureWipe(padded, sizeof padded);
}

}  // namespace mvr::crypto

/*
 * Builds the AES schedule from a padded key and decides whether threads can share one cipher
 * object.
 */
#include "engine/crypto/cipher_rijndael.h"

#include <crypto++/cpu.h>

#include <cstring>

#include "engine/crypto/secure_wipe.h"

namespace mvr::crypto {

void TCipher_Rijndael::ScheduleKey(const std::uint8_t* key, int length) {
  // A 20-byte key gives 12 rounds, so (12 - 6) * 4 = 24 bytes are scheduled, the last 4 of them
  // zero.
  round_count_ = length <= 16 ? 10 : length <= 24 ? 12 : 14;
  std::uint8_t padded[32] = {};
  if (length > 0) std::memcpy(padded, key, static_cast<std::size_t>(length));
  // Nk = rounds - 6 key words of the zero-padded key.
  aes_.SetKey(padded, static_cast<std::size_t>(round_count_ - 6) * 4);
  SecureWipe(padded, sizeof padded);
}

std::unique_ptr<TCipher> TCipher_Rijndael::CloneForBuffer() const {
#if defined(__x86_64__) || defined(__i386__)
  if (CryptoPP::HasAESNI()) return nullptr;
#endif
  // make_unique cannot reach the protected copy constructor.
  return std::unique_ptr<TCipher>(new TCipher_Rijndael(*this));
}

}  // namespace mvr::crypto

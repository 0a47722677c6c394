/*
 * Builds the single and triple DES schedules from a zero-padded copy of the key, and runs triple
 * DES as encrypt, decrypt, encrypt.
 */
#include "engine/crypto/cipher_des.h"

#include <cstring>

#include "engine/crypto/secure_wipe.h"

namespace mvr::crypto {
namespace {

// Copies `length` key bytes into a zero-filled buffer of `N` bytes.
template <std::size_t N>
struct PaddedKey {
  // `length` must not exceed N; SetupKey ensures this by cutting keys to 8 or 24 bytes before
  // scheduling.
  PaddedKey(const std::uint8_t* key, int length) {
    if (length > 0) std::memcpy(bytes, key, static_cast<std::size_t>(length));
  }
  // Runs however ScheduleKey is left, a throw from the DES keying included.
  ~PaddedKey() { SecureWipe(bytes, N); }
  std::uint8_t bytes[N] = {};
};

}  // namespace

void TCipher_1DES::ScheduleKey(const std::uint8_t* key, int length) {
  PaddedKey<8> padded(key, length);
  KeyDes(des1_, padded.bytes);
}

void TCipher_3DES::ScheduleKey(const std::uint8_t* key, int length) {
  PaddedKey<24> padded(key, length);
  KeyDes(des1_, padded.bytes);
  KeyDes(des2_, padded.bytes + 8);
  KeyDes(des3_, padded.bytes + 16);
}

void TCipher_3DES::EncryptBlock(std::uint8_t* block) const {
  des1_.Encrypt(block);
  des2_.Decrypt(block);
  des3_.Encrypt(block);
}

void TCipher_3DES::DecryptBlock(std::uint8_t* block) const {
  des3_.Decrypt(block);
  des2_.Encrypt(block);
  des1_.Decrypt(block);
}

}  // namespace mvr::crypto

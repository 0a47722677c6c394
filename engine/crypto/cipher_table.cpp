/*
 * Maps each cipher id to a class and a key hash, and keys the object for that id. CreateCipher
 * comes first, then KeyForId, whose keying replaces the earlier one.
 */
#include "engine/crypto/cipher_table.h"

#include "engine/crypto/cipher_3tdes.h"
#include "engine/crypto/cipher_blowfish.h"
#include "engine/crypto/cipher_des.h"
#include "engine/crypto/cipher_rijndael.h"
#include "engine/crypto/cipher_square.h"
#include "engine/crypto/cipher_twofish.h"

namespace mvr::crypto {

// Ids 0 and 1 share a class and differ only here: a 16-byte digest gives 10 rounds, a 32-byte
// digest 14.
THashClass KeyHashOf(std::uint8_t cipher_id) noexcept {
  switch (cipher_id) {
    case 1:
    case 4:
    case 6:
      return THashClass::kRipeMD256;
    default:
      return THashClass::kRipeMD128;
  }
}

std::unique_ptr<TCipher> NewCipherOfId(std::uint8_t cipher_id) {
  switch (cipher_id) {
    case 0:
    case 1:
      return std::make_unique<TCipher_Rijndael>();
    case 2:
      return std::make_unique<TCipher_1DES>();
    case 3:
      return std::make_unique<TCipher_3TDES>();
    case 4:
      return std::make_unique<TCipher_Blowfish>();
    case 5:
    case 6:
      return std::make_unique<TCipher_Twofish>();
    case 7:
      return std::make_unique<TCipher_Square>();
    default:
      return nullptr;
  }
}

std::unique_ptr<TCipher> CreateCipher(std::uint8_t cipher_id, std::string_view password) {
  std::unique_ptr<TCipher> cipher = NewCipherOfId(cipher_id);
  // An empty password leaves the cipher unkeyed until KeyForId, which hashes the empty string like
  // any other.
  if (cipher && !password.empty()) cipher->SetupKeyFromPassword(password, nullptr);
  return cipher;
}

void KeyForId(TCipher& cipher, std::uint8_t cipher_id, std::string_view password) {
  cipher.SelectKeyHash(KeyHashOf(cipher_id));
  // Passing the cipher's own vector makes the initial value plain 0xFF bytes; nullptr would
  // encrypt them first.
  cipher.SetupKeyFromPassword(password, cipher.ChainVectorBuffer());
}

}  // namespace mvr::crypto

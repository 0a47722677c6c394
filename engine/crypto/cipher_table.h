// The cipher id table: which cipher class and which key hash each id 0..7
// stands for. Ids 8..255 are no cipher.
//
// | Id | Name           | Class             | Key hash   | Block | Max key | Key bytes used   |
// |----|----------------|-------------------|------------|-------|---------|------------------|
// | 0  | "Rijndael_128" | TCipher_Rijndael  | RIPEMD-128 | 16    | 32      | 16               |
// | 1  | "Rijndael_256" | TCipher_Rijndael  | RIPEMD-256 | 16    | 32      | 32               |
// | 2  | "DES_Single"   | TCipher_1DES      | RIPEMD-128 | 8     | 8       | 8 (digest 0-7)   |
// | 3  | "DES_Triple"   | TCipher_3TDES     | RIPEMD-128 | 24    | 24      | 16, K3 = 8 zeros |
// | 4  | "Blowfish"     | TCipher_Blowfish  | RIPEMD-256 | 8     | 56      | 32               |
// | 5  | "Twofish_128"  | TCipher_Twofish   | RIPEMD-128 | 16    | 32      | 16               |
// | 6  | "Twofish_256"  | TCipher_Twofish   | RIPEMD-256 | 16    | 32      | 32               |
// | 7  | "Square"       | TCipher_Square    | RIPEMD-128 | 16    | 16      | 16               |
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/crypto/cipher_base.h"
#include "engine/crypto/hash.h"

namespace mvr::crypto {

inline constexpr std::string_view kCipherNames[8] = {"Rijndael_128", "Rijndael_256", "DES_Single",
                                                     "DES_Triple",   "Blowfish",     "Twofish_128",
                                                     "Twofish_256",  "Square"};

inline constexpr bool IsCipherId(std::uint8_t cipher_id) noexcept { return cipher_id < 8; }

// The key hash of a cipher id 0..7.
THashClass KeyHashOf(std::uint8_t cipher_id) noexcept;

// A new, unkeyed cipher object of the id's class; nullptr for ids above 7.
std::unique_ptr<TCipher> NewCipherOfId(std::uint8_t cipher_id);

// A cipher created the way a cipher object is constructed with a password: a
// non-empty password keys it at once with the default key hash (RIPEMD-256)
// and an encrypted chain vector. Callers key it again with the id's own hash.
std::unique_ptr<TCipher> CreateCipher(std::uint8_t cipher_id, std::string_view password);

// The keyed state of an id under a password: the id's key hash selected and
// SetupKeyFromPassword run with the cipher's own chain vector as the vector,
// so that the initial chaining value is a block of 0xFF bytes.
void KeyForId(TCipher& cipher, std::uint8_t cipher_id, std::string_view password);

}  // namespace mvr::crypto

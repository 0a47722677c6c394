// TCipher_3TDES: triple DES over 24-byte blocks (id 3), on the TCipher_3DES
// key schedule. The block is three DES blocks A, B, C (bytes 0-7, 8-15, 16-23)
// and also six 32-bit words w0..w5. Between stages only w1 and w2 trade places,
// which mixes A's right half with B's left half; w3 and w4 stay where they are.
//
//   encrypt: E(K1) on A,B,C; swap w1,w2; D(K2) on A,B,C; swap w1,w2; E(K3) on A,B,C
//   decrypt: D(K3) on A,B,C; swap w1,w2; E(K2) on A,B,C; swap w1,w2; D(K1) on A,B,C
#pragma once

#include "engine/crypto/cipher_des.h"

namespace mvr::crypto {

class TCipher_3TDES final : public TCipher_3DES {
 public:
  TCipher_3TDES() : TCipher_3DES(24) {}

  std::string_view ClassName() const noexcept override { return "TCipher_3TDES"; }
  void EncryptBlock(std::uint8_t* block) const override;
  void DecryptBlock(std::uint8_t* block) const override;
  void DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks, std::uint8_t* destination,
                        std::size_t count) const override;
};

}  // namespace mvr::crypto

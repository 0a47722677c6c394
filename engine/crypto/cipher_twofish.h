// TCipher_Twofish: Twofish over 16-byte blocks (ids 5 and 6), keyed with up to
// 32 bytes zero-padded to 16, 24 or 32.
//
// Stored pages use one rule of our own in the round subkeys; everything else
// (h, q0/q1, MDS and RS codes, whitening, 16 rounds, key-dependent S-boxes) is
// the published cipher. For i = 0..19, with A = h(2i*0x01010101, Me) and
// B = ROL(h((2i+1)*0x01010101, Mo), 8):
//   K[2i] = A + B,   K[2i+1] = ROL(A + (B >> 1), 9)      (stored rule)
//   K[2i] = A + B,   K[2i+1] = ROL(A + 2B, 9)            (published rule)
// The published rule is kept so that the published vectors check the rest.
#pragma once

#include <cstdint>

#include "engine/crypto/cipher_base.h"

namespace mvr::crypto {

enum class TwofishSubkeyRule : std::uint8_t { kStored, kPublished };

class TCipher_Twofish final : public TCipher {
 public:
  explicit TCipher_Twofish(TwofishSubkeyRule rule = TwofishSubkeyRule::kStored)
      : TCipher(16, 32), rule_(rule) {}
  ~TCipher_Twofish() override;

  std::string_view ClassName() const noexcept override { return "TCipher_Twofish"; }
  void EncryptBlock(std::uint8_t* block) const override;
  void DecryptBlock(std::uint8_t* block) const override;
  void DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks, std::uint8_t* destination,
                        std::size_t count) const override;

 protected:
  void ScheduleKey(const std::uint8_t* key, int length) override;
  void WipeSchedule() noexcept override;

 private:
  // 40 round subkeys and the four key-dependent S-boxes already multiplied
  // into their MDS columns: 4256 bytes.
  struct Schedule {
    std::uint32_t subkeys[40];
    std::uint32_t sbox[4][256];
  };

  std::uint32_t G(std::uint32_t x) const noexcept {
    return schedule_.sbox[0][x & 0xFF] ^ schedule_.sbox[1][(x >> 8) & 0xFF] ^
           schedule_.sbox[2][(x >> 16) & 0xFF] ^ schedule_.sbox[3][x >> 24];
  }

  TwofishSubkeyRule rule_;
  Schedule schedule_ = {};
};

}  // namespace mvr::crypto

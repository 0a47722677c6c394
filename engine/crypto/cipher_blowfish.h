// TCipher_Blowfish: Blowfish over 8-byte blocks, 16 rounds (id 4), keyed with
// 1 to 56 bytes cycled into the P-array as published. An empty key has no
// Blowfish schedule and raises ECipherException.
#pragma once

#include <crypto++/blowfish.h>

#include "engine/crypto/cipher_base.h"
#include "engine/crypto/library_block_cipher.h"

namespace mvr::crypto {

class TCipher_Blowfish final : public TCipher {
 public:
  TCipher_Blowfish() : TCipher(8, 56) {}
  ~TCipher_Blowfish() override { blowfish_.Wipe(); }

  std::string_view ClassName() const noexcept override { return "TCipher_Blowfish"; }
  void EncryptBlock(std::uint8_t* block) const override { blowfish_.Encrypt(block); }
  void DecryptBlock(std::uint8_t* block) const override { blowfish_.Decrypt(block); }
  void DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks, std::uint8_t* destination,
                        std::size_t count) const override {
    blowfish_.DecryptXor(source, masks, destination, count * 8);
  }

 protected:
  void ScheduleKey(const std::uint8_t* key, int length) override;
  void WipeSchedule() noexcept override { blowfish_.Wipe(); }

 private:
  LibraryBlockCipher<CryptoPP::Blowfish> blowfish_;
};

}  // namespace mvr::crypto

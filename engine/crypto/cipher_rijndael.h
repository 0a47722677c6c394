// TCipher_Rijndael: AES over 16-byte blocks (ids 0 and 1). The key is
// zero-padded to 32 bytes; 10, 12 or 14 rounds for up to 16, 24 or 32 key
// bytes, so a 16-byte key is AES-128 and a 32-byte key AES-256.
#pragma once

#include <crypto++/rijndael.h>

#include "engine/crypto/cipher_base.h"
#include "engine/crypto/library_block_cipher.h"

namespace mvr::crypto {

class TCipher_Rijndael final : public TCipher {
 public:
  TCipher_Rijndael() : TCipher(16, 32) {}
  ~TCipher_Rijndael() override { WipeSchedule(); }

  std::string_view ClassName() const noexcept override { return "TCipher_Rijndael"; }
  int RoundCount() const noexcept { return round_count_; }

  void EncryptBlock(std::uint8_t* block) const override { aes_.Encrypt(block); }
  void DecryptBlock(std::uint8_t* block) const override { aes_.Decrypt(block); }
  void DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks, std::uint8_t* destination,
                        std::size_t count) const override {
    aes_.DecryptXor(source, masks, destination, count * 16);
  }
  // Without AES instructions the library's encryption keeps scratch space in the object.
  std::unique_ptr<TCipher> CloneForBuffer() const override;

 protected:
  TCipher_Rijndael(const TCipher_Rijndael&) = default;
  void ScheduleKey(const std::uint8_t* key, int length) override;
  void WipeSchedule() noexcept override {
    aes_.Wipe();
    round_count_ = 0;
  }

 private:
  LibraryBlockCipher<CryptoPP::Rijndael> aes_;
  int round_count_ = 0;
};

}  // namespace mvr::crypto

// TCipher_1DES: DES over 8-byte blocks (id 2), keyed with up to 8 bytes
// zero-padded to 8 (parity bits ignored).
// TCipher_3DES: EDE triple DES over 8-byte blocks, keyed with up to 24 bytes
// zero-padded to 24: K1 = bytes 0-7, K2 = 8-15, K3 = 16-23. A 16-byte key
// therefore gives K3 = eight zero bytes, not K1. No id selects it; the 24-byte
// block triple DES (cipher_3tdes.h) runs on its schedule.
#pragma once

#include <crypto++/des.h>

#include "engine/crypto/cipher_base.h"
#include "engine/crypto/library_block_cipher.h"

namespace mvr::crypto {

class TCipher_1DES : public TCipher {
 public:
  TCipher_1DES() : TCipher(8, 8) {}
  ~TCipher_1DES() override { des1_.Wipe(); }

  std::string_view ClassName() const noexcept override { return "TCipher_1DES"; }
  void EncryptBlock(std::uint8_t* block) const override { des1_.Encrypt(block); }
  void DecryptBlock(std::uint8_t* block) const override { des1_.Decrypt(block); }
  void DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks, std::uint8_t* destination,
                        std::size_t count) const override {
    des1_.DecryptXor(source, masks, destination, count * 8);
  }

 protected:
  TCipher_1DES(int block_size, int max_key_size) : TCipher(block_size, max_key_size) {}
  void ScheduleKey(const std::uint8_t* key, int length) override;
  void WipeSchedule() noexcept override { des1_.Wipe(); }

  // Keys `des` with the 8 bytes at `key`.
  static void KeyDes(LibraryBlockCipher<CryptoPP::DES>& des, const std::uint8_t* key) { des.SetKey(key, 8); }

  LibraryBlockCipher<CryptoPP::DES> des1_;  // K1
};

class TCipher_3DES : public TCipher_1DES {
 public:
  TCipher_3DES() : TCipher_3DES(8) {}
  ~TCipher_3DES() override { WipeTripleSchedule(); }

  std::string_view ClassName() const noexcept override { return "TCipher_3DES"; }
  // E(K1), D(K2), E(K3); decryption D(K3), E(K2), D(K1).
  void EncryptBlock(std::uint8_t* block) const override;
  void DecryptBlock(std::uint8_t* block) const override;
  // Whole blocks through this class's own block function, not single DES.
  void DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks, std::uint8_t* destination,
                        std::size_t count) const override {
    TCipher::DecryptBlocksXor(source, masks, destination, count);
  }

 protected:
  explicit TCipher_3DES(int block_size) : TCipher_1DES(block_size, 24) {}
  void ScheduleKey(const std::uint8_t* key, int length) override;
  void WipeSchedule() noexcept override { WipeTripleSchedule(); }

  LibraryBlockCipher<CryptoPP::DES> des2_;  // K2
  LibraryBlockCipher<CryptoPP::DES> des3_;  // K3

 private:
  void WipeTripleSchedule() noexcept {
    des1_.Wipe();
    des2_.Wipe();
    des3_.Wipe();
  }
};

}  // namespace mvr::crypto

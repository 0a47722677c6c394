// TCipher_Square: Square over 16-byte blocks, 8 rounds (id 7), keyed with up
// to 16 bytes zero-padded to 16.
#pragma once

#include <crypto++/square.h>

#include "engine/crypto/cipher_base.h"
#include "engine/crypto/library_block_cipher.h"

namespace mvr::crypto {

class TCipher_Square final : public TCipher {
 public:
  // SetupKey cuts a longer key to these 16 bytes; a 16-byte digest is used whole.
  TCipher_Square() : TCipher(16, 16) {}
  ~TCipher_Square() override { square_.Wipe(); }

  std::string_view ClassName() const noexcept override { return "TCipher_Square"; }
  void EncryptBlock(std::uint8_t* block) const override { square_.Encrypt(block); }
  void DecryptBlock(std::uint8_t* block) const override { square_.Decrypt(block); }
  // Hands the whole run to the library wrapper instead of the base class's loop; `count` is in
  // blocks and the wrapper's size in bytes, so 3 blocks pass 48.
  void DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks, std::uint8_t* destination,
                        std::size_t count) const override {
    square_.DecryptXor(source, masks, destination, count * 16);
  }

 protected:
  void ScheduleKey(const std::uint8_t* key, int length) override;
  // SetupKey calls this before each schedule, so it also runs on an object that was never keyed.
  void WipeSchedule() noexcept override { square_.Wipe(); }

 private:
  LibraryBlockCipher<CryptoPP::Square> square_;
};

}  // namespace mvr::crypto

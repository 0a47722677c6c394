// LibraryBlockCipher: one published block cipher from Crypto++, keyed in both
// directions. The schedules live in the library's objects, which zero their
// memory when released; Wipe() releases them. The block functions are const
// and must only be called while keyed.
#pragma once

#include <crypto++/cryptlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/crypto/cipher_exception.h"

namespace mvr::crypto {

template <class Algorithm>
class LibraryBlockCipher {
 public:
  LibraryBlockCipher() = default;
  // A keyed copy, for a cipher whose block functions cannot be shared.
  LibraryBlockCipher(const LibraryBlockCipher& other)
      : encryption_(Copy(other.encryption_)), decryption_(Copy(other.decryption_)) {}
  LibraryBlockCipher& operator=(const LibraryBlockCipher&) = delete;

  void SetKey(const std::uint8_t* key, std::size_t length) {
    encryption_ = std::make_unique<typename Algorithm::Encryption>(key, length);
    decryption_ = std::make_unique<typename Algorithm::Decryption>(key, length);
  }
  void Wipe() noexcept {
    encryption_.reset();
    decryption_.reset();
  }
  bool IsKeyed() const noexcept { return encryption_ != nullptr; }

  void Encrypt(std::uint8_t* block) const { Require(encryption_).ProcessBlock(block); }
  void Decrypt(std::uint8_t* block) const { Require(decryption_).ProcessBlock(block); }
  // destination = Decrypt(source) xor masks, over `length` bytes of whole
  // blocks; source may equal destination, masks must not overlap either.
  // Parallel: the library then decrypts several independent blocks at once
  // (four per step with AES-NI), reading each group before writing it back.
  void DecryptXor(const std::uint8_t* source, const std::uint8_t* masks, std::uint8_t* destination,
                  std::size_t length) const {
    Require(decryption_)
        .AdvancedProcessBlocks(source, masks, destination, length,
                               CryptoPP::BlockTransformation::BT_AllowParallel);
  }

 private:
  template <class Direction>
  static const Direction& Require(const std::unique_ptr<Direction>& direction) {
    if (!direction) throw ECipherException(kCipherNotInitialized, "Block cipher used before its key was set");
    return *direction;
  }
  template <class Direction>
  static std::unique_ptr<Direction> Copy(const std::unique_ptr<Direction>& direction) {
    return direction ? std::make_unique<Direction>(*direction) : nullptr;
  }

  std::unique_ptr<typename Algorithm::Encryption> encryption_;
  std::unique_ptr<typename Algorithm::Decryption> decryption_;
};

}  // namespace mvr::crypto

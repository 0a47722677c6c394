/*
 * Holds the key setup and chaining state that the ciphers share. A password is hashed, the digest
 * becomes the key, and the initial chaining value is stored in the vector and copied to the
 * running register. Data calls advance only the register, and a reset copies the vector back.
 * Keying must come first: data calls throw until the ready flag is set.
 */
#include "engine/crypto/cipher_base.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/crypto/chaining.h"
#include "engine/crypto/cipher_exception.h"
#include "engine/crypto/secure_wipe.h"

namespace mvr::crypto {

TCipher::TCipher(int block_size, int max_key_size) : block_size_(block_size), max_key_size_(max_key_size) {
  WipeChainBuffers();
}

// The hash stays null in the copy, which makes its own on demand; the copied flags leave a clone
// of a ready cipher ready.
TCipher::TCipher(const TCipher& other)
    : block_size_(other.block_size_),
      max_key_size_(other.max_key_size_),
      key_hash_class_(other.key_hash_class_),
      state_flags_(other.state_flags_) {
  std::memcpy(scratch_, other.scratch_, sizeof scratch_);
  std::memcpy(chain_vector_, other.chain_vector_, sizeof chain_vector_);
  std::memcpy(chain_state_, other.chain_state_, sizeof chain_state_);
}

// Subclasses wipe their own schedules in their destructors (this one cannot reach them).
TCipher::~TCipher() { WipeChainBuffers(); }

void TCipher::WipeChainBuffers() noexcept {
  // The pattern passes end on the values the key setup relies on: a chain vector of 0xFF bytes.
  for (std::uint8_t pattern : {std::uint8_t{0xAA}, std::uint8_t{0x55}}) {
    SecureFill(chain_vector_, sizeof chain_vector_, pattern);
    SecureFill(chain_state_, sizeof chain_state_, pattern);
    SecureFill(scratch_, sizeof scratch_, pattern);
  }
  SecureFill(chain_vector_, sizeof chain_vector_, 0xFF);
  SecureFill(chain_state_, sizeof chain_state_, 0xFF);
  SecureWipe(scratch_, sizeof scratch_);
}

void TCipher::WipeState() noexcept {
  state_flags_ &= ~(kKeyedFlag | kReadyFlag);
  WipeChainBuffers();
  WipeSchedule();
}

void TCipher::SelectKeyHash(THashClass hash_class) {
  if (hash_class == key_hash_class_) return;
  key_hash_.reset();
  key_hash_class_ = hash_class;
}

THash& TCipher::KeyHash() {
  if (!key_hash_) key_hash_ = CreateHash(key_hash_class_);
  return *key_hash_;
}

void TCipher::SetupKeyFromPassword(std::string_view password, const std::uint8_t* vector) {
  THash& hash = KeyHash();
  hash.HashReset();
  hash.HashFeed(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  hash.HashFinish();
  const int digest_size = hash.DigestSize();
  // The smaller limit wins: a 16-byte digest gives single DES 8 key bytes, while a 32-byte digest
  // goes whole to Blowfish, which takes up to 56.
  SetupKey(hash.DigestBytes(), std::min(digest_size, max_key_size_), vector);
  // Encrypting the digest leaves no key bytes behind in the hash; the chain it advanced is reset.
  EncryptData(hash.DigestBytes(), hash.DigestBytes(), static_cast<std::size_t>(digest_size));
  ResetChain();
  // Set last because SetupKey clears both flags; after raw keying alone this one stays clear.
  state_flags_ |= kKeyedFlag;
}

void TCipher::SetupKey(const std::uint8_t* key, int length, const std::uint8_t* vector) {
  state_flags_ &= ~kReadyFlag;
  // `vector` may be our own chain vector, which the wipe sets to 0xFF bytes.
  WipeState();
  length = std::clamp(length, 0, max_key_size_);
  if (key == nullptr) length = 0;
  // If this throws, both flags stay clear and the data calls refuse the object.
  ScheduleKey(key, length);
  if (vector != nullptr) {
    // When `vector` is the chain vector itself, source and destination coincide, which memcpy does
    // not allow, and the initial value is BlockSize() bytes of 0xFF.
    std::memmove(chain_vector_, vector, static_cast<std::size_t>(block_size_));
  } else {
    EncryptBlock(chain_vector_);
  }
  std::memcpy(chain_state_, chain_vector_, static_cast<std::size_t>(block_size_));
  state_flags_ |= kReadyFlag;
}

// The register carries over between calls, so with 16-byte blocks 32 bytes may be sent as 16 and
// 16 but not as 10 and 22: a short tail follows its own rule.
void TCipher::EncryptData(const std::uint8_t* source, std::uint8_t* destination, std::size_t size) {
  RequireReady();
  ChainEncrypt(*this, chain_state_, source, destination, size);
}

void TCipher::DecryptData(const std::uint8_t* source, std::uint8_t* destination, std::size_t size) {
  RequireReady();
  ChainDecrypt(*this, chain_state_, source, destination, size);
}

void TCipher::ResetChain() noexcept {
  const auto size = static_cast<std::size_t>(block_size_);
  if (std::memcmp(chain_state_, chain_vector_, size) != 0) std::memcpy(chain_state_, chain_vector_, size);
}

void TCipher::RequireReady() const {
  if (!IsReady()) {
    throw ECipherException(kCipherNotInitialized,
                           std::string(ClassName()) + " is not initialized call Init() or InitKey() before.");
  }
}

void TCipher::DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks,
                               std::uint8_t* destination, std::size_t count) const {
  DecryptEachXor([this](std::uint8_t* block) { DecryptBlock(block); }, source, masks, destination, count);
}

}  // namespace mvr::crypto

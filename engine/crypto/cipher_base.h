// TCipher: the base of the cipher family. A cipher object holds a key schedule,
// the initial chaining value (FChainVector) and a running feedback register
// (FChainState), and runs the chaining mode of chaining.h over them. It is
// keyed from a password through its key hash (SetupKeyFromPassword) or from raw
// key bytes (SetupKey).
//
// Ownership and threads: the object owns its buffers and its key hash, and
// wipes its key material when it is destroyed or re-keyed. EncryptData /
// DecryptData advance the object's own register, so one object serves one
// thread. The block functions (EncryptBlock, DecryptBlock, DecryptBlocksXor)
// are const and leave the object unchanged; CloneForBuffer tells whether
// several threads may call them on one object at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/crypto/block_xor.h"
#include "engine/crypto/hash.h"

namespace mvr::crypto {

class TCipher {
 public:
  static constexpr int kMaxBlockSize = 24;

  // State flag bits.
  static constexpr std::int32_t kKeyedFlag = 1;  // keyed from a password
  static constexpr std::int32_t kReadyFlag = 2;  // key schedule and chain initialised

  virtual ~TCipher();
  TCipher& operator=(const TCipher&) = delete;

  // The class name used in messages ("TCipher_Rijndael").
  virtual std::string_view ClassName() const noexcept = 0;
  int BlockSize() const noexcept { return block_size_; }
  int MaxKeySize() const noexcept { return max_key_size_; }
  std::int32_t StateFlags() const noexcept { return state_flags_; }
  bool IsReady() const noexcept { return (state_flags_ & kReadyFlag) != 0; }

  // Selects the hash SetupKeyFromPassword keys from; a different class releases the current hash.
  void SelectKeyHash(THashClass hash_class);
  THashClass KeyHashClass() const noexcept { return key_hash_class_; }

  // Keys from the password's bytes: the first min(digest, max key) bytes of the
  // key hash of the password become the key (see SetupKey), the digest is then
  // encrypted in place and the chain reset. Raises ECipherException when the
  // block function refuses the key.
  void SetupKeyFromPassword(std::string_view password, const std::uint8_t* vector);
  // Wipes, schedules `length` key bytes (negative means 0, more than
  // MaxKeySize() is cut to it) and sets the initial chaining value: BlockSize()
  // bytes copied from `vector` (which may be ChainVectorBuffer() itself), or,
  // without a vector, the encryption of the wiped chain vector.
  void SetupKey(const std::uint8_t* key, int length, const std::uint8_t* vector);

  // Run the chaining mode on the object's register. Raise ECipherException code 3
  // when the cipher is not ready. Source and destination may be the same memory.
  void EncryptData(const std::uint8_t* source, std::uint8_t* destination, std::size_t size);
  void DecryptData(const std::uint8_t* source, std::uint8_t* destination, std::size_t size);
  // Returns the feedback register to the initial chaining value.
  void ResetChain() noexcept;
  // Clears both flags and overwrites chain buffers and schedule with their
  // final wiped values (chain buffers 0xFF, schedule and scratch 0x00).
  void WipeState() noexcept;

  const std::uint8_t* ChainVector() const noexcept { return chain_vector_; }
  std::uint8_t* ChainVectorBuffer() noexcept { return chain_vector_; }
  const std::uint8_t* ChainState() const noexcept { return chain_state_; }

  // The bare block functions, in place on BlockSize() bytes. The cipher must be ready.
  virtual void EncryptBlock(std::uint8_t* block) const = 0;
  virtual void DecryptBlock(std::uint8_t* block) const = 0;
  // Decrypts `count` whole blocks from `source` into `destination` (may be the
  // same memory), XORing each with the matching block of `masks`.
  virtual void DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks,
                                std::uint8_t* destination, std::size_t count) const;
  // nullptr when the block functions may run on this object from several
  // threads at once; otherwise a keyed private copy for one buffer.
  virtual std::unique_ptr<TCipher> CloneForBuffer() const { return nullptr; }

 protected:
  TCipher(int block_size, int max_key_size);
  // Copies sizes, chain buffers and flags (not the key hash), for CloneForBuffer.
  TCipher(const TCipher& other);

  // The class's key schedule over `length` (0..MaxKeySize()) key bytes.
  virtual void ScheduleKey(const std::uint8_t* key, int length) = 0;
  // Overwrites (or releases) the class's schedule.
  virtual void WipeSchedule() noexcept = 0;

  // DecryptBlocksXor over a block function known to the caller, so that a
  // class can have it inlined instead of called through the vtable per block.
  template <class DecryptFunction>
  void DecryptEachXor(DecryptFunction decrypt, const std::uint8_t* source, const std::uint8_t* masks,
                      std::uint8_t* destination, std::size_t count) const {
    const auto size = static_cast<std::size_t>(block_size_);
    std::uint8_t work[kMaxBlockSize];
    for (std::size_t n = 0; n < count; ++n, source += size, masks += size, destination += size) {
      std::memcpy(work, source, size);
      decrypt(work);
      XorBlock(destination, work, masks, size);
    }
  }

 private:
  THash& KeyHash();
  void WipeChainBuffers() noexcept;
  void RequireReady() const;

  int block_size_;
  int max_key_size_;
  THashClass key_hash_class_ = THashClass::kRipeMD256;
  std::unique_ptr<THash> key_hash_;
  std::uint8_t scratch_[kMaxBlockSize];
  std::uint8_t chain_vector_[kMaxBlockSize];
  std::uint8_t chain_state_[kMaxBlockSize];
  std::int32_t state_flags_ = 0;
};

}  // namespace mvr::crypto

// THash: the key hashes a cipher derives its key from (MD4, RIPEMD-128,
// RIPEMD-256, the published algorithms). A hash object is owned by the cipher
// that keys from it and is used by one thread at a time. Its digest lies in the
// object, is writable (key setup encrypts it in place) and is zero-filled when
// the object is destroyed or reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mvr::crypto {

// The hash classes a cipher can select for its key. Digest bytes: 16, 16, 32.
enum class THashClass : std::uint8_t { kMD4, kRipeMD128, kRipeMD256 };

class THash {
 public:
  static constexpr int kMaxDigestSize = 32;

  virtual ~THash();
  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;

  // Starts a new message and zero-fills the previous digest.
  virtual void HashReset() = 0;
  virtual void HashFeed(const std::uint8_t* data, std::size_t length) = 0;
  // Ends the message; the digest is then at DigestBytes().
  virtual void HashFinish() = 0;
  std::uint8_t* DigestBytes() noexcept { return digest_; }
  const std::uint8_t* DigestBytes() const noexcept { return digest_; }
  virtual int DigestSize() const noexcept = 0;

 protected:
  THash() = default;
  void WipeDigest() noexcept;

  std::uint8_t digest_[kMaxDigestSize] = {};
};

std::unique_ptr<THash> CreateHash(THashClass hash_class);
int DigestSizeOf(THashClass hash_class) noexcept;

}  // namespace mvr::crypto

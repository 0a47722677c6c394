#include "engine/crypto/hash.h"

// MD4 sits in the library's namespace of weak algorithms, kept for existing formats.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md4.h>
#include <crypto++/ripemd.h>

#include "engine/crypto/secure_wipe.h"

namespace mvr::crypto {
namespace {

// One published hash taken from Crypto++; the digest is copied into the
// object's own buffer so that key setup can work on it in place.
template <class Algorithm>
class TLibraryHash final : public THash {
 public:
  static_assert(Algorithm::DIGESTSIZE <= kMaxDigestSize);

  void HashReset() override {
    algorithm_.Restart();
    WipeDigest();
  }
  void HashFeed(const std::uint8_t* data, std::size_t length) override { algorithm_.Update(data, length); }
  void HashFinish() override { algorithm_.Final(digest_); }
  int DigestSize() const noexcept override { return Algorithm::DIGESTSIZE; }

 private:
  Algorithm algorithm_;
};

using THash_MD4 = TLibraryHash<CryptoPP::Weak::MD4>;
using THash_RipeMD128 = TLibraryHash<CryptoPP::RIPEMD128>;
using THash_RipeMD256 = TLibraryHash<CryptoPP::RIPEMD256>;

}  // namespace

THash::~THash() { WipeDigest(); }

void THash::WipeDigest() noexcept { SecureWipe(digest_, sizeof digest_); }

std::unique_ptr<THash> CreateHash(THashClass hash_class) {
  switch (hash_class) {
    case THashClass::kMD4:
      return std::make_unique<THash_MD4>();
    case THashClass::kRipeMD128:
      return std::make_unique<THash_RipeMD128>();
    case THashClass::kRipeMD256:
      break;
  }
  return std::make_unique<THash_RipeMD256>();
}

int DigestSizeOf(THashClass hash_class) noexcept { return hash_class == THashClass::kRipeMD256 ? 32 : 16; }

}  // namespace mvr::crypto

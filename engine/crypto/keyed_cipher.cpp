#include "engine/crypto/keyed_cipher.h"

#include <cstring>

#include "engine/crypto/chaining.h"
#include "engine/crypto/cipher_exception.h"
#include "engine/crypto/cipher_table.h"
#include "engine/crypto/secure_wipe.h"

namespace mvr {

// The keyed cipher object; read-only once built. Its destructor wipes the schedule.
struct KeyedCipher::State {
  std::unique_ptr<crypto::TCipher> cipher;
};

namespace {

using ChainFunction = void (*)(const crypto::TCipher&, std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                               std::size_t);

// Runs the chaining mode from the initial chaining value on a register of
// this call's own, on the shared cipher or, where its block functions keep
// scratch in the object, on a private copy.
void Transform(const crypto::TCipher& keyed, ChainFunction chain, std::uint8_t* buffer, std::int32_t size) {
  if (size < 0 || (buffer == nullptr && size > 0)) {
    throw crypto::ECipherException(crypto::kCipherBadArgument, "Invalid buffer for the cipher");
  }
  if (size == 0) return;
  std::unique_ptr<crypto::TCipher> copy = keyed.CloneForBuffer();
  const crypto::TCipher& cipher = copy ? *copy : keyed;
  std::uint8_t feedback[crypto::TCipher::kMaxBlockSize];
  std::memcpy(feedback, cipher.ChainVector(), static_cast<std::size_t>(cipher.BlockSize()));
  chain(cipher, feedback, buffer, buffer, static_cast<std::size_t>(size));
  crypto::SecureWipe(feedback, sizeof feedback);
}

}  // namespace

KeyedCipher::KeyedCipher(std::uint8_t cipher_id, std::string_view password) : cipher_id_(cipher_id) {
  if (!crypto::IsCipherId(cipher_id)) return;
  state_ = std::make_unique<State>();
  state_->cipher = crypto::NewCipherOfId(cipher_id);
  crypto::KeyForId(*state_->cipher, cipher_id, password);
}

KeyedCipher::~KeyedCipher() = default;

void KeyedCipher::EncryptInPlace(std::uint8_t* buffer, std::int32_t size) const {
  if (state_) Transform(*state_->cipher, &crypto::ChainEncrypt, buffer, size);
}

void KeyedCipher::DecryptInPlace(std::uint8_t* buffer, std::int32_t size) const {
  if (state_) Transform(*state_->cipher, &crypto::ChainDecrypt, buffer, size);
}

}  // namespace mvr

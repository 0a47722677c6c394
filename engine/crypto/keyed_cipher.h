// KeyedCipher: the keyed state of one cipher id under one password (key
// schedule and initial chaining value), derived once. Transforming a buffer
// works on a copy of the chaining state, so one KeyedCipher may be used by
// several threads at once. Its key material is wiped when it is destroyed.
// Output is byte-identical to EncryptBufferInPlace / DecryptBufferInPlace.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace mvr {

class KeyedCipher {
 public:
  // Keys `cipher_id` from `password` (its bytes): the id's key hash, its key
  // schedule and the initial chaining value, once. Ids 8..255 give a
  // pass-through. Raises crypto::ECipherException (cipher_exception.h) if the
  // cipher layer fails, which a key derived from a password never makes it do.
  KeyedCipher(std::uint8_t cipher_id, std::string_view password);
  ~KeyedCipher();
  KeyedCipher(const KeyedCipher&) = delete;
  KeyedCipher& operator=(const KeyedCipher&) = delete;

  std::uint8_t cipher_id() const noexcept { return cipher_id_; }

  // Transform `size` bytes at `buffer` in place, each call from the initial
  // chaining value. Raise crypto::ECipherException for a negative size or a
  // null buffer with a positive size.
  void EncryptInPlace(std::uint8_t* buffer, std::int32_t size) const;
  void DecryptInPlace(std::uint8_t* buffer, std::int32_t size) const;

 private:
  struct State;
  std::uint8_t cipher_id_;
  std::unique_ptr<State> state_;
};

}  // namespace mvr

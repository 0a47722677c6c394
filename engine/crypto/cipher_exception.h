// ECipherException: a failure inside the cipher layer (a cipher used before it
// was keyed, a key the block function cannot take). It carries the cipher
// layer's own integer code next to its message; the entry points turn it into
// a false result, KeyedCipher lets it pass.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exception.h"

namespace mvr::crypto {

// Codes of the cipher layer.
inline constexpr std::int32_t kCipherNotInitialized = 3;  // EncryptData / DecryptData before keying
inline constexpr std::int32_t kCipherBadArgument = 4;     // negative size, null buffer, unusable key

class ECipherException : public platform::Exception {
 public:
  ECipherException(std::int32_t error_code, std::string message)
      : platform::Exception(std::move(message)), error_code_(error_code) {}

  std::int32_t ErrorCode() const noexcept { return error_code_; }

 private:
  std::int32_t error_code_;
};

}  // namespace mvr::crypto

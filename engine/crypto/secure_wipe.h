// Overwrites key material through a volatile pointer, so that the stores
// survive optimisation even when the memory is freed right afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvr::crypto {

inline void SecureFill(void* target, std::size_t size, std::uint8_t value) noexcept {
  volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(target);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = value;
}

inline void SecureWipe(void* target, std::size_t size) noexcept { SecureFill(target, size, 0); }

}  // namespace mvr::crypto

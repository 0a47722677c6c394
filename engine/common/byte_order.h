// Little-endian loads and stores for the packed stored formats. Callers bound
// the offsets first; these helpers only move bytes.
#pragma once

#include <cstdint>
#include <bit>
#include <cstring>
#include <type_traits>

namespace mvr {

template <typename T>
  requires std::is_trivially_copyable_v<T>
T LoadLE(const void* source) {
  static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
  T value;
  std::memcpy(&value, source, sizeof(T));
  return value;
}

template <typename T>
  requires std::is_trivially_copyable_v<T>
void StoreLE(void* target, T value) {
  std::memcpy(target, &value, sizeof(T));
}

}  // namespace mvr

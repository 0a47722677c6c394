/*
 * Orders page keys and record IDs by decoding their little-endian numbers first, because the raw
 * bytes of such numbers do not sort numerically: 256 is stored as 00 01 00 00 and would sort
 * before 1.
 */
#include "engine/core/btree/btree_key_ref.h"

#include <cstring>

#include "engine/common/byte_order.h"

namespace mvr {
namespace {

template <typename T>
int Compare(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

int TMVRBTreeKeyRef::CompareReferences(const std::uint8_t* a, const std::uint8_t* b, std::int32_t size) {
  if (size == 6) {
    int by_page = Compare(LoadLE<std::int32_t>(a), LoadLE<std::int32_t>(b));
    if (by_page != 0) return by_page;
    return Compare(LoadLE<std::uint16_t>(a + 4), LoadLE<std::uint16_t>(b + 4));
  }
  int result = std::memcmp(a, b, static_cast<std::size_t>(size));
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  return Compare(result, 0);
}

TMVRPageKeyRef::TMVRPageKeyRef() : TMVRBTreeKeyRef(4, 2) {
  SetPartCount(1);
  MutableParts()[0] = TMVRKeyPart{0, 4, 7};
}

int TMVRPageKeyRef::CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const {
  return Compare(LoadLE<std::int32_t>(a), LoadLE<std::int32_t>(b));
}

}  // namespace mvr

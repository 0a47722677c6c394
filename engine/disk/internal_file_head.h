// The 10-byte head at data offset 0 of an internal file's start page. The
// file's bytes follow it and continue at data offset 0 of each next page of
// the NextPageNo chain, so stored byte p lies on chain page (p + 10) div D at
// data offset (p + 10) mod D, D = PageDataSize.
//
// | Offset | Width | Field                | Meaning                                      |
// |--------|-------|----------------------|----------------------------------------------|
// | 0      | uint8 | HeadSize             | 10, written at creation, not read            |
// | 1      | int32 | StoredSize           | stored bytes (after compression)             |
// | 5      | int32 | LogicalSize          | content size before compression (transacted) |
// | 9      | uint8 | CompressionAlgorithm | 0 plain (transacted files only)              |
#pragma once

#include <cstdint>

#include "engine/common/byte_order.h"

namespace mvr {

inline constexpr std::int32_t kInternalFileHeadSize = 10;

struct InternalFileHead {
  std::int32_t stored_size = 0;
  std::int32_t logical_size = 0;
  std::uint8_t algorithm = 0;

  static InternalFileHead Parse(const std::uint8_t* data) {
    return {LoadLE<std::int32_t>(data + 1), LoadLE<std::int32_t>(data + 5), data[9]};
  }
  void Store(std::uint8_t* data) const {
    data[0] = kInternalFileHeadSize;
    StoreLE(data + 1, stored_size);
    StoreLE(data + 5, logical_size);
    data[9] = algorithm;
  }
};

// Pages a file of `stored_size` bytes occupies (at least one).
inline std::int64_t InternalFilePageCount(std::int64_t stored_size, std::int64_t page_data_size) {
  return (stored_size + kInternalFileHeadSize + page_data_size - 1) / page_data_size;
}

}  // namespace mvr

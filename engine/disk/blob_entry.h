// The stored pieces of a BLOB value and the in-memory copy the BLOB manager
// keeps of one: the reference a record holds, the entry header written before
// every stored value, the page-list locator of a large value and the cache
// entry attached to a record buffer.
//
// BLOB reference (6 bytes in a stored record; the record buffer adds 4):
//
// | Offset | Width  | Field   | Meaning                                              |
// |--------|--------|---------|------------------------------------------------------|
// | 0      | int32  | PageNo  | the value's (first) page; 0 or -1: no stored value   |
// | 4      | int16  | BlobID  | entry number on a shared page, -1 for a large value  |
// | 6      | uint32 | handle  | record buffer only: the cache entry, 0 when none     |
//
// BLOB entry header (22 bytes, before the stored bytes of every value):
//
// | Offset | Width | Field            | Meaning                                    |
// |--------|-------|------------------|--------------------------------------------|
// | 0      | int16 | BlobID           | entry number; -1 on a large value's page    |
// | 2      | int32 | BlockCount       | block records in the raw stream            |
// | 6      | int64 | StoredSize       | stored (raw stream) bytes that follow      |
// | 14     | int64 | UncompressedSize | the value's size                           |
//
// List locator of a large value (10 bytes, at data offset 22 of its first page):
//
// | Offset | Width  | Field         | Meaning                                     |
// |--------|--------|---------------|---------------------------------------------|
// | 0      | int32  | ListPageNo    | page where the page list starts             |
// | 4      | uint16 | ListOffset    | data offset of the list on that page        |
// | 6      | int32  | DataPageCount | pages holding the stored bytes              |
//
// Plain values; not synchronised.
#pragma once

#include <cstdint>

#include "engine/common/byte_order.h"
#include "engine/common/memory_manager.h"

namespace mvr {

struct TMVRBlobReference {
  static constexpr std::int32_t kStoredSize = 6;
  // The record buffer's slot: the stored reference, then the cache handle.
  static constexpr std::int32_t kBufferSlotSize = 10;
  static constexpr std::int16_t kLargeBlobID = -1;
  // The number that older files may carry for either kind of value.
  static constexpr std::int16_t kAmbiguousBlobID = 255;

  std::int32_t PageNo = -1;
  std::int16_t BlobID = -1;

  bool HasStoredValue() const { return PageNo != 0 && PageNo != -1; }

  static TMVRBlobReference Load(const std::uint8_t* bytes) {
    return TMVRBlobReference{LoadLE<std::int32_t>(bytes), LoadLE<std::int16_t>(bytes + 4)};
  }
  void Store(std::uint8_t* bytes) const {
    StoreLE(bytes, PageNo);
    StoreLE(bytes + 4, BlobID);
  }
  bool operator==(const TMVRBlobReference&) const = default;
};

struct TMVRBlobEntryHeader {
  static constexpr std::int32_t kStoredSize = 22;

  std::int16_t BlobID = 0;
  std::int32_t BlockCount = 0;
  std::int64_t StoredSize = 0;
  std::int64_t UncompressedSize = 0;

  static TMVRBlobEntryHeader Load(const std::uint8_t* bytes) {
    return TMVRBlobEntryHeader{LoadLE<std::int16_t>(bytes), LoadLE<std::int32_t>(bytes + 2),
                               LoadLE<std::int64_t>(bytes + 6), LoadLE<std::int64_t>(bytes + 14)};
  }
  void Store(std::uint8_t* bytes) const {
    StoreLE(bytes, BlobID);
    StoreLE(bytes + 2, BlockCount);
    StoreLE(bytes + 6, StoredSize);
    StoreLE(bytes + 14, UncompressedSize);
  }
};

struct TMVRBlobListLocator {
  static constexpr std::int32_t kStoredSize = 10;

  std::int32_t ListPageNo = -1;
  std::uint16_t ListOffset = 0;
  std::int32_t DataPageCount = 0;

  static TMVRBlobListLocator Load(const std::uint8_t* bytes) {
    return TMVRBlobListLocator{LoadLE<std::int32_t>(bytes), LoadLE<std::uint16_t>(bytes + 4),
                               LoadLE<std::int32_t>(bytes + 6)};
  }
  void Store(std::uint8_t* bytes) const {
    StoreLE(bytes, ListPageNo);
    StoreLE(bytes + 4, ListOffset);
    StoreLE(bytes + 6, DataPageCount);
  }
};

// Data area layout of a large value's first page.
inline constexpr std::int32_t kLargeBlobLocatorOffset = TMVRBlobEntryHeader::kStoredSize;
inline constexpr std::int32_t kLargeBlobDataOffset = kLargeBlobLocatorOffset + TMVRBlobListLocator::kStoredSize;

// One BLOB value held in memory for one BLOB field of one record buffer: the
// stored bytes exactly (their count is the value's StoredSize) with the two
// header values the compressed BLOB stream needs. Owned by the BLOB manager's
// cache list.
struct TMVRBlobCacheEntry {
  std::int32_t BlockCount = 0;
  std::int64_t UncompressedSize = 0;
  bool Modified = false;
  EngineBuffer Data;

  std::int64_t StoredSize() const { return static_cast<std::int64_t>(Data.size()); }
  void Clear() {
    BlockCount = 0;
    UncompressedSize = 0;
    Modified = false;
    Data.Reset();
  }
};

}  // namespace mvr

// The stored forms of BLOB values in pages of type 11.
//
// BLOB reference (the field's 6 stored bytes): int32 PageNo of the (first)
// page, int16 BlobID (entry number on a shared page, -1 for a large BLOB).
// PageNo 0 or -1: no stored value.
//
// Entry header, 22 bytes:
//   0  int16  BlobID            entry number; -1 on the first page of a large BLOB
//   2  int32  BlockCount        block records of the raw stream
//   6  int64  StoredSize        bytes of the raw stream
//   14 int64  UncompressedSize  size of the value
//
// Shared (small) BLOB page, data area:
//   0  uint16 entry count n, then n entries: header + StoredSize bytes each,
//   back to back. Numbers are not positions.
//
// Large BLOB first page, data area: entry header at 0, list locator at 22
// (int32 ListPageNo, uint16 ListOffset, int32 DataPageCount), stored bytes
// from 32; further data pages carry PageDataSize bytes each; the page list
// (DataPageCount int32, the first page first) starts at ListPageNo +
// ListOffset and continues at offset 0 of pages chained by NextPageNo.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/page_ref.h"

namespace mvr {

struct TMVRBlobReference {
  std::int32_t PageNo = -1;
  std::int16_t BlobID = -1;

  static constexpr std::int32_t kStoredSize = 6;
  static TMVRBlobReference Load(const std::uint8_t* bytes);
  void Store(std::uint8_t* bytes) const;
  bool Present() const { return PageNo != 0 && PageNo != -1; }
  bool operator==(const TMVRBlobReference&) const = default;
};

struct TMVRBlobEntryHeader {
  static constexpr std::int32_t kSize = 22;
  std::int16_t BlobID = 0;
  std::int32_t BlockCount = 0;
  std::int64_t StoredSize = 0;
  std::int64_t UncompressedSize = 0;

  static TMVRBlobEntryHeader Load(const std::uint8_t* bytes);
  void Store(std::uint8_t* bytes) const;
};

struct TMVRBlobListLocator {
  static constexpr std::int32_t kOffset = 22;
  static constexpr std::int32_t kDataOffset = 32;
  std::int32_t ListPageNo = -1;
  std::uint16_t ListOffset = 0;
  std::int32_t DataPageCount = 0;

  static TMVRBlobListLocator Load(const std::uint8_t* bytes);
  void Store(std::uint8_t* bytes) const;
};

// A value read into memory, or one waiting to be written.
struct TMVRBlobCacheEntry {
  std::int32_t BlockCount = 0;
  std::int64_t UncompressedSize = 0;
  bool Modified = false;
  std::vector<std::uint8_t> Data;  // the stored bytes
  // A large value already written to its pages (TMVRBlobValueWriter); Data
  // is then empty and the value is stored by naming this reference.
  TMVRBlobReference Stored;
};

// Accessor of one shared BLOB page for one operation. Every entry walk is
// bounded by the page: entries running past it raise kBlobPageMalformed.
class TMVRSmallBlobPage {
 public:
  explicit TMVRSmallBlobPage(PageRef& page);

  std::uint16_t BlobEntryCount() const;
  // Data offset of the k-th entry (k may equal the count: the end).
  std::int32_t EntryAt(std::int32_t k) const;
  // The first number counting up from the entry count that no entry carries
  // (-1 is skipped); none left: "Invalid blob field ID" (20172).
  std::int16_t NewBlobID() const;
  // Appends an entry; one that does not fit raises 20290 (`index_used` is
  // what the BLOB page index recorded, for the message).
  TMVRBlobReference AddEntry(const TMVRBlobCacheEntry& entry, std::int32_t index_used);
  // Removes the entry, returning the bytes freed (header + stored); missing:
  // "Cannot find blob field" (20171).
  std::int32_t RemoveEntry(std::int16_t blob_id);
  // Fills `entry` from the entry numbered `blob_id`; false (entry emptied)
  // when there is none.
  bool ReadEntry(std::int16_t blob_id, TMVRBlobCacheEntry& entry) const;

 private:
  std::int32_t FindEntry(std::int16_t blob_id) const;
  [[noreturn]] void RaiseMalformed(const char* what) const;

  PageRef& page_;
  std::uint8_t* data_;
  std::int32_t size_;
};

}  // namespace mvr

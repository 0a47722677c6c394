// Helpers of the BLOB page tests: an in-memory page manager that counts its
// medium reads, a table of BLOB fields and value round trips through the
// BLOB manager.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/core/field_manager.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "engine/disk/disk_blob_manager.h"

namespace mvr::testing {

// Pages live in a map; freed numbers are handed out again, lowest first.
class ReusingPageManager : public TMVRPageManager {
 public:
  explicit ReusingPageManager(std::uint16_t page_size = 4096, std::int32_t capacity = 1000)
      : TMVRPageManager(capacity) {
    SetGeometry(page_size, page_header::kPageHeaderSize);
  }

  void AllocatePage(TMVRPage& page) override {
    if (!free_pages.empty()) {
      page.page_no = *free_pages.begin();
      free_pages.erase(free_pages.begin());
    } else {
      page.page_no = next_page_no++;
    }
    page.AllocateBuffer();
  }
  void FreePage(std::int32_t page_no) override {
    freed.push_back(page_no);
    medium.erase(page_no);
    free_pages.insert(page_no);
  }
  bool ReadPage(TMVRPage& page) override {
    ++reads;
    auto it = medium.find(page.page_no);
    if (it == medium.end()) return false;
    if (!page.HasBuffer()) page.AllocateBuffer();
    std::copy(it->second.begin(), it->second.end(), page.Header());
    page.freshly_read = true;
    return true;
  }
  void WritePage(TMVRPage& page) override {
    medium[page.page_no].assign(page.Header(), page.Header() + PageSize());
  }

  // The stored bytes of a committed page, for inspection and damage. The
  // cached copies are dropped first, so the next fetch reads the medium:
  // call it only while no page is held and no change is pending.
  std::uint8_t* StoredData(std::int32_t page_no) { return StoredHeader(page_no) + PageHeaderSize(); }
  std::uint8_t* StoredHeader(std::int32_t page_no) {
    ClearAllPages();
    return medium.at(page_no).data();
  }

  std::map<std::int32_t, std::vector<std::uint8_t>> medium;
  std::set<std::int32_t> free_pages;
  std::vector<std::int32_t> freed;
  std::int32_t next_page_no = 3;
  int reads = 0;
};

inline std::vector<std::uint8_t> Value(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  // Half text-like, half random: compressible but not trivially.
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] =
        (i / 512) % 2 == 0 ? static_cast<std::uint8_t>('a' + (rng() % 7)) : static_cast<std::uint8_t>(rng());
  }
  return bytes;
}

// A field manager with an INTEGER field and `blob_fields` BLOB fields of one
// compression setting.
inline void DefineBlobTable(TMVRBaseFieldManager& fields, std::uint8_t algorithm, std::uint8_t mode,
                            std::int32_t block_size, int blob_fields = 1) {
  fields.FieldDefs().AddField("ID", 7);
  for (int i = 0; i < blob_fields; ++i) {
    TMVRFieldDef& field = fields.FieldDefs().AddField("DATA" + std::to_string(i), 31);
    field.BlobCompressionAlgorithm = algorithm;
    field.BlobCompressionMode = mode;
    field.BlobBlockSize = block_size;
  }
  fields.CalculateLayout();
}

inline std::vector<std::uint8_t> NewRecord(TMVRBaseFieldManager& fields) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(fields.RecordBufferSize()));
  fields.InitRecordBuffer(record, false, nullptr);
  return record;
}

// The same record as it comes back from a record page: no cache handle.
inline std::vector<std::uint8_t> FreshCopy(const TMVRBaseFieldManager& fields,
                                           std::vector<std::uint8_t> record) {
  for (std::int32_t i = 0; i < fields.FieldDefs().Count(); ++i) {
    const TMVRFieldDef& field = fields.FieldDefs().Field(i);
    if (field.BaseFieldType >= 18 && field.BaseFieldType <= 20) {
      std::fill_n(record.begin() + field.MemoryOffset + TMVRBlobReference::kStoredSize, 4, std::uint8_t{0});
    }
  }
  return record;
}

inline TMVRBlobReference ReferenceOf(const TMVRBaseFieldManager& fields, std::span<const std::uint8_t> record,
                                     std::int32_t field_no) {
  return TMVRBlobReference::Load(record.data() + fields.FieldDefs().Field(field_no).MemoryOffset);
}

inline void SetReference(const TMVRBaseFieldManager& fields, std::span<std::uint8_t> record,
                         std::int32_t field_no, TMVRBlobReference reference) {
  reference.Store(record.data() + fields.FieldDefs().Field(field_no).MemoryOffset);
  TMVRBaseFieldManager::SetNull(record, field_no, false);
}

// Writes `value` into the field through a write stream and posts it.
inline void WriteValue(TMVRDiskBlobManager& blobs, std::int32_t session, std::span<std::uint8_t> record,
                       std::int32_t field_no, const std::vector<std::uint8_t>& value) {
  TMVRBlobStreamHolder stream = blobs.OpenBlobStream(session, record, field_no, true, true);
  std::size_t done = 0;
  while (done < value.size()) {
    // Pieces of odd sizes exercise the partial last block.
    const std::size_t piece = std::min<std::size_t>(value.size() - done, 70001);
    ASSERT_EQ(stream.Blob->Write(value.data() + done, static_cast<std::int32_t>(piece)),
              static_cast<std::int32_t>(piece));
    done += piece;
  }
  blobs.StoreBlobValue(record, field_no, stream);
  blobs.WriteModifiedBlobs(session, record);
}

inline std::vector<std::uint8_t> ReadValue(TMVRDiskBlobManager& blobs, std::int32_t session,
                                           std::span<std::uint8_t> record, std::int32_t field_no,
                                           bool in_memory = true) {
  TMVRBlobStreamHolder stream = blobs.OpenBlobStream(session, record, field_no, false, in_memory);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Blob->Size()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int32_t got =
        stream.Blob->Read(bytes.data() + done, static_cast<std::int32_t>(bytes.size() - done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace mvr::testing

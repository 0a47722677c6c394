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
#include "tests/engine/core/map_page_manager.h"
#include "tests/support/decoder_threads.h"

namespace mvr::testing {

// Pages live in a map; freed numbers are handed out again, lowest first.
class ReusingPageManager : public MapPageManager {
 public:
  explicit ReusingPageManager(std::uint16_t page_size = 4096, std::int32_t capacity = 1000)
      : MapPageManager(page_size, capacity) {
    next_page_no = 3;
    reuse_freed = true;
  }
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
  stream.Blob->SetBlockExecutor(TestDecoders());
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

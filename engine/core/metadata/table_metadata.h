// The two per-table streams of definitions and state.
//
// Table metadata stream, with nothing before, between or after:
//   TMVRFieldDefs stream, TMVRIndexDefs stream (no temporary indexes),
//   TMVRConstraintDefs stream,
//   4 bytes  root page of the record page index (int32)
//   4 bytes  root page of the BLOB page index (int32)
// A stream that ends before the roots fails with kReadPageIndexRoots.
//
// Table state stream ("MostUpdated"):
//   4 bytes        autoincrement counter count A (int32)
//   8 bytes each   A counters (int64), one per field; 0 for other fields
//   4 bytes        change counter of the table (int32)
//   4 bytes        record count (int32)
// It is read from a buffer; one that ends inside an item raises
// kTableStateTruncated.
//
// Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/metadata/constraint_def.h"
#include "engine/core/metadata/field_def.h"
#include "engine/core/metadata/index_def.h"

namespace mvr {

struct TMVRTableMetadata {
  TMVRFieldDefs Fields;
  TMVRIndexDefs Indexes;
  TMVRConstraintDefs Constraints;
  std::int32_t RecordPageIndexRoot = -1;
  std::int32_t BlobPageIndexRoot = -1;

  // Reads the whole stream; runs CalculateLayout after the field list.
  void LoadFromStream(platform::TStream& stream);
  void SaveToStream(platform::TStream& stream) const;
};

// Bounded little-endian reads and writes at a moving offset of a buffer.
class TMVRStateBuffer {
 public:
  TMVRStateBuffer(const std::uint8_t* data, std::int32_t size) : data_(data), size_(size) {}

  std::int32_t ReadInt32(std::int32_t& offset, const char* item) const;
  std::int64_t ReadInt64(std::int32_t& offset, const char* item) const;
  std::int32_t Size() const { return size_; }

  static void AppendInt32(std::vector<std::uint8_t>& out, std::int32_t value);
  static void AppendInt64(std::vector<std::uint8_t>& out, std::int64_t value);

 private:
  void Require(std::int32_t offset, std::int32_t width, const char* item) const;

  const std::uint8_t* data_;
  std::int32_t size_;
};

struct TMVRTableState {
  std::vector<std::int64_t> AutoincCounters;
  std::int32_t ChangeCount = 0;
  std::int32_t RecordCount = 0;

  void Load(const std::uint8_t* data, std::int32_t size);
  std::vector<std::uint8_t> Save() const;
};

}  // namespace mvr

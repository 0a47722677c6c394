// A small table for index tests: a field manager with fields of chosen
// types, record buffers with raw values, and index definitions over them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/field_manager.h"
#include "engine/core/metadata/index_def.h"

namespace mvr::testing {

template <typename T>
std::vector<std::uint8_t> Raw(T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

inline std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> Wide(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

struct ColumnSpec {
  std::string field;
  bool descending = false;
  bool case_insensitive = false;
  std::int32_t max_indexed_size = TMVRIndexColumn::kDefaultMaxIndexedSize;
};

class IndexTestTable {
 public:
  // Fields named F0, F1, ... of the given (advanced type, size) pairs.
  explicit IndexTestTable(const std::vector<std::pair<std::uint8_t, std::int32_t>>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string name = "F";  // appended: "F" + a temporary trips GCC 12's -O3 overlap warning
      name += std::to_string(i);
      manager.FieldDefs().AddField(name, fields[i].first, fields[i].second);
    }
    manager.CalculateLayout();
  }

  // A record with every field NULL.
  std::vector<std::uint8_t> Record() {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(manager.RecordBufferSize()));
    manager.InitRecordBuffer(record, false, nullptr);
    return record;
  }
  // Writes raw value bytes into field `field_no` (zero-padded) and clears its null flag.
  void Set(std::vector<std::uint8_t>& record, std::int32_t field_no, const std::vector<std::uint8_t>& value) {
    const TMVRFieldDef& field = manager.FieldDefs().Field(field_no);
    std::memset(record.data() + field.MemoryOffset, 0, static_cast<std::size_t>(field.MemoryDataSize));
    std::memcpy(record.data() + field.MemoryOffset, value.data(),
                std::min<std::size_t>(value.size(), static_cast<std::size_t>(field.MemoryDataSize)));
    TMVRBaseFieldManager::SetNull(record, field_no, false);
  }

  static TMVRIndexDef Index(const std::vector<ColumnSpec>& columns, std::int32_t object_id = 7) {
    TMVRIndexDef def;
    def.SetName("IDX");
    def.SetObjectID(object_id);
    def.SetColumnCount(static_cast<std::int32_t>(columns.size()));
    for (std::size_t i = 0; i < columns.size(); ++i) {
      TMVRIndexColumn& column = def.Columns(static_cast<std::int32_t>(i));
      column.FieldName = columns[i].field;
      column.Descending = columns[i].descending;
      column.CaseInsensitive = columns[i].case_insensitive;
      column.MaxIndexedSize = columns[i].max_indexed_size;
    }
    return def;
  }

  TMVRBaseFieldManager manager;
};

}  // namespace mvr::testing

// TMVRDefinitionValue: a typed value as table definitions carry it (a
// field's default, the bounds of a check constraint): a base data type, a
// null flag and the value's bytes in that type's stored encoding.
//
// Stored form (little-endian):
//   1 byte   data type (base type id, 0 = untyped)
//   1 byte   null flag (0 = value present; anything else: nothing follows)
//   4 bytes  data size (int32)
//   N bytes  the value
//
// A plain value type; not synchronised.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream.h"

namespace mvr {

class TMVRDefinitionValue {
 public:
  static constexpr std::uint8_t kNull = 255;

  std::uint8_t DataType() const { return data_type_; }
  bool IsNull() const { return null_flag_ != 0 || data_.empty(); }
  const std::vector<std::uint8_t>& Data() const { return data_; }

  void Clear(std::uint8_t data_type = 0);
  void SetRaw(std::uint8_t data_type, const void* bytes, std::int32_t size);

  // Codes 10183..10186 (type, null flag, size, data) on a short stream; a
  // negative size raises kMetadataMalformed.
  void ReadFromStream(platform::TStream& stream);
  // Codes 10179..10182. A null value is written as two bytes.
  void WriteToStream(platform::TStream& stream) const;

  bool operator==(const TMVRDefinitionValue&) const = default;

 private:
  std::uint8_t data_type_ = 0;
  std::uint8_t null_flag_ = kNull;
  std::vector<std::uint8_t> data_;
};

}  // namespace mvr

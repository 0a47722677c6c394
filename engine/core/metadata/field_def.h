// TMVRFieldDef, one field of a table, and TMVRFieldDefs, a table's field
// list with its record layout (CalculateLayout).
//
// Stored field record: the definition head (meta_object_def.h), then
//   1 byte   BaseFieldType                   read 10187 / write 10170
//   1 byte   AdvancedFieldType               read 10188 / write 10171
//   4 bytes  Size (int32)                    read 10189 / write 10172
//   -- only for the BLOB base types 18, 19, 20:
//   1 byte   BlobCompressionAlgorithm        read 10192 / write 10175
//   1 byte   BlobCompressionMode             read 10193 / write 10176
//   4 bytes  BlobBlockSize (int32)           read 10194 / write 10177
//   -- for every field:
//   8 bytes  AutoincIncrement (int64)        read 30407 / write 30412
//   8 bytes  AutoincInitialValue (int64)     read 30408 / write 30413
//   8 bytes  AutoincMinValue (int64)         read 30409 / write 30414
//   8 bytes  AutoincMaxValue (int64)         read 30410 / write 30415
//   1 byte   AutoincCycled                   read 30411 / write 30416
//   var      DefaultValue, a variant: type, null flag, size, bytes
//            (read 10183..10186 / write 10179..10182)
//
// Owned by their collection; not synchronised.
#pragma once

#include <cstdint>
#include <limits>

#include "engine/core/metadata/meta_object_def.h"
#include "engine/types/variant.h"

namespace mvr {

class TMVRFieldDef final : public TMVRMetaObjectDef {
 public:
  static constexpr std::int32_t kDefaultBlobBlockSize = 102400;

  // Stores the advanced type and size, derives the base type and the two
  // data sizes. No base type: "Unsupported data type '%s'" (30007).
  void SetDataType(std::uint8_t advanced_type, std::int32_t size);
  // MemoryDataSize from base type and size; DiskDataSize 6 for BLOB types.
  void RecalculateSizes();
  // Defaults are taken as literal values: this build has no expression
  // evaluator, so no default is compiled.
  void PrepareDefault() {}

  void Assign(const TMVRMetaObjectDef& source) override;
  // Sizes the field first (30050 for a base type without a size rule), then
  // refuses a base type that is not the one of the advanced type, or a
  // negative size (kMetadataMalformed): the layout trusts both.
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;

  std::uint8_t BaseFieldType = 0;
  std::uint8_t AdvancedFieldType = 0;
  std::int32_t Size = 0;
  std::int32_t DiskDataSize = 0;
  std::int32_t MemoryDataSize = 0;
  std::int32_t DiskOffset = 0;
  std::int32_t MemoryOffset = 0;
  std::int32_t FieldNoReference = -1;
  TMVRVariant DefaultValue;
  std::uint8_t BlobCompressionAlgorithm = 0;
  std::uint8_t BlobCompressionMode = 0;
  std::int32_t BlobBlockSize = kDefaultBlobBlockSize;
  std::int64_t AutoincIncrement = 1;
  std::int64_t AutoincInitialValue = 0;
  std::int64_t AutoincMinValue = 0;
  std::int64_t AutoincMaxValue = std::numeric_limits<std::int64_t>::max();
  bool AutoincCycled = false;
};

class TMVRFieldDefs final : public TMVRMetaObjectDefs {
 public:
  TMVRFieldDef& InternalAddCreated() override;
  TMVRFieldDef& Field(std::int32_t index) const { return static_cast<TMVRFieldDef&>(Items(index)); }
  TMVRFieldDef* FindField(std::string_view name) const {
    return static_cast<TMVRFieldDef*>(FindByName(name));
  }
  // Appends a new field of the given type.
  TMVRFieldDef& AddField(std::string_view name, std::uint8_t advanced_type, std::int32_t size = 0);

  // Null-flag bytes, then each field at running offsets in both layouts; an
  // int32 overflow raises kArithmeticOverflow.
  void CalculateLayout();
  std::int32_t NullFlagBytes() const { return (Count() + 7) / 8; }
  std::int32_t RecordBufferSize() const { return record_buffer_size_; }
  std::int32_t StoredRecordSize() const { return stored_record_size_; }

 protected:
  const char* ClassName() const override { return "TMVRFieldDefs"; }

 private:
  std::int32_t record_buffer_size_ = 0;
  std::int32_t stored_record_size_ = 0;
};

}  // namespace mvr

/*
 * Describes table fields and works out where each one sits in a record. A field's declared type is
 * mapped to a base type, and that with Size gives its memory and disk sizes; SetDataType does this
 * for new fields, LoadFromStream for stored ones. CalculateLayout then turns the sizes of the
 * whole list into offsets and record totals, so it needs every field sized first and has to run
 * again when the list or a size changes. Offsets and data sizes are not part of the stored record.
 */
#include "engine/core/metadata/field_def.h"

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/stream_io.h"
#include "engine/core/metadata/type_support.h"

namespace mvr {

using metadata_io::Read;
using metadata_io::Write;

// Zero from BaseTypeOfAdvanced means the advanced type has no base type, and the call throws
// before any size is computed. The order matters: RecalculateSizes reads both BaseFieldType and
// Size, so they must hold the new values by then.
void TMVRFieldDef::SetDataType(std::uint8_t advanced_type, std::int32_t size) {
  AdvancedFieldType = advanced_type;
  BaseFieldType = table_types::BaseTypeOfAdvanced(advanced_type);
  if (BaseFieldType == 0) {
    throw EMVRException(30007, "Unsupported data type '%s'",
                        {table_types::AdvancedDataTypeName(advanced_type)});
  }
  Size = size;
  RecalculateSizes();
}

// Must follow any change to BaseFieldType or Size. It leaves the offsets alone, so a changed size
// also calls for a new CalculateLayout on the collection.
void TMVRFieldDef::RecalculateSizes() {
  MemoryDataSize = table_types::DataSizeOfBaseType(BaseFieldType, Size);
  // A BLOB field takes 6 bytes in the stored record whatever its Size, while other types take the
  // same room on disk as in memory. That is why the two layouts can drift apart.
  DiskDataSize = table_types::IsBlobBaseType(BaseFieldType) ? 6 : MemoryDataSize;
}

void TMVRFieldDef::Assign(const TMVRMetaObjectDef& source) {
  // The base call comes first because it throws unless both objects have exactly the same class,
  // which is what makes the static_cast below valid.
  TMVRMetaObjectDef::Assign(source);
  const auto& from = static_cast<const TMVRFieldDef&>(source);
  BaseFieldType = from.BaseFieldType;
  AdvancedFieldType = from.AdvancedFieldType;
  Size = from.Size;
  // Sizes and offsets are copied as they stand and not derived again, so they describe the layout
  // of the source's collection.
  DiskDataSize = from.DiskDataSize;
  MemoryDataSize = from.MemoryDataSize;
  DiskOffset = from.DiskOffset;
  MemoryOffset = from.MemoryOffset;
  FieldNoReference = from.FieldNoReference;
  DefaultValue.Assign(from.DefaultValue, true);
  BlobCompressionAlgorithm = from.BlobCompressionAlgorithm;
  BlobCompressionMode = from.BlobCompressionMode;
  BlobBlockSize = from.BlobBlockSize;
  AutoincIncrement = from.AutoincIncrement;
  AutoincInitialValue = from.AutoincInitialValue;
  AutoincMinValue = from.AutoincMinValue;
  AutoincMaxValue = from.AutoincMaxValue;
  AutoincCycled = from.AutoincCycled;
  PrepareDefault();
}

void TMVRFieldDef::LoadFromStream(platform::TStream& stream) {
  TMVRMetaObjectDef::LoadFromStream(stream);
  // Items are read in the exact order SaveToStream writes them. The base type has to come before
  // the BLOB items because it decides whether they are present in the stream at all.
  BaseFieldType = Read<std::uint8_t>(stream, 10187);
  AdvancedFieldType = Read<std::uint8_t>(stream, 10188);
  Size = Read<std::int32_t>(stream, 10189);
  // For other base types nothing is read here and the three BLOB members keep the values they had,
  // which are the defaults for a newly created field.
  if (table_types::IsBlobBaseType(BaseFieldType)) {
    BlobCompressionAlgorithm = Read<std::uint8_t>(stream, 10192);
    BlobCompressionMode = Read<std::uint8_t>(stream, 10193);
    BlobBlockSize = Read<std::int32_t>(stream, 10194);
  }
  AutoincIncrement = Read<std::int64_t>(stream, 30407);
  AutoincInitialValue = Read<std::int64_t>(stream, 30408);
  AutoincMinValue = Read<std::int64_t>(stream, 30409);
  AutoincMaxValue = Read<std::int64_t>(stream, 30410);
  AutoincCycled = Read<std::uint8_t>(stream, 30411) != 0;
  DefaultValue.ReadFromStream(stream);
  PrepareDefault();
  // Sizing first: a base type without a size rule fails there (30050); the
  // checks below catch what sizing lets through and the layout trusts.
  RecalculateSizes();
  const std::uint8_t mapped = table_types::BaseTypeOfAdvanced(AdvancedFieldType);
  // A nonzero mapping must equal the stored base type. An advanced type that maps to 0 gives
  // nothing to compare with, so it passes this check and the stored base type stands.
  if (mapped != 0 && mapped != BaseFieldType) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {"field base type disagrees with its declared type"});
  }
  if (Size < 0) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {"negative field size"});
  }
}

void TMVRFieldDef::SaveToStream(platform::TStream& stream) const {
  TMVRMetaObjectDef::SaveToStream(stream);
  Write<std::uint8_t>(stream, BaseFieldType, 10170);
  Write<std::uint8_t>(stream, AdvancedFieldType, 10171);
  Write<std::int32_t>(stream, Size, 10172);
  // Tests the same BaseFieldType that was just written, so the loader takes the same branch.
  // Changing the condition on one side alone would shift every later item in the stream.
  if (table_types::IsBlobBaseType(BaseFieldType)) {
    Write<std::uint8_t>(stream, BlobCompressionAlgorithm, 10175);
    Write<std::uint8_t>(stream, BlobCompressionMode, 10176);
    Write<std::int32_t>(stream, BlobBlockSize, 10177);
  }
  Write<std::int64_t>(stream, AutoincIncrement, 30412);
  Write<std::int64_t>(stream, AutoincInitialValue, 30413);
  Write<std::int64_t>(stream, AutoincMinValue, 30414);
  Write<std::int64_t>(stream, AutoincMaxValue, 30415);
  Write<std::uint8_t>(stream, AutoincCycled ? 1 : 0, 30416);
  DefaultValue.WriteToStream(stream);
}

// ----------------------------------------------------------------- collection

TMVRFieldDef& TMVRFieldDefs::InternalAddCreated() {
  auto field = std::make_unique<TMVRFieldDef>();
  // The reference is taken before the move, since the pointer is null afterwards. The object
  // itself stays at its heap address when the list grows, so the reference holds until the field
  // is removed.
  TMVRFieldDef& created = *field;
  AddDef(std::move(field));
  return created;
}

// Name and type are set before the field joins the list, so a name that is too long or an
// unsupported type throws and leaves the collection as it was. The object ID stays at -1 and the
// offsets at 0 until they are set elsewhere.
TMVRFieldDef& TMVRFieldDefs::AddField(std::string_view name, std::uint8_t advanced_type, std::int32_t size) {
  auto field = std::make_unique<TMVRFieldDef>();
  field->SetName(name);
  field->SetDataType(advanced_type, size);
  TMVRFieldDef& created = *field;
  AddDef(std::move(field));
  return created;
}

// Both layouts start after one null bit per field, rounded up to bytes: 8 fields need 1 byte, 9
// need 2, so one added field can shift every offset. With 3 fields, the first is at offset 1 in
// both layouts; if it is a BLOB, the second has DiskOffset 1 + 6 = 7, while its MemoryOffset is 1
// plus the BLOB's MemoryDataSize.
void TMVRFieldDefs::CalculateLayout() {
  const std::int32_t flags = NullFlagBytes();
  std::int32_t memory = flags;
  std::int32_t disk = flags;
  for (std::int32_t i = 0; i < Count(); ++i) {
    TMVRFieldDef& field = Field(i);
    field.MemoryOffset = memory;
    field.DiskOffset = disk;
    memory = CheckedAdd<std::int32_t>(memory, field.MemoryDataSize, "record buffer size");
    disk = CheckedAdd<std::int32_t>(disk, field.DiskDataSize, "stored record size");
  }
  // The totals are stored after the loop, so an overflow on the way leaves the previous totals in
  // place, although some fields already have new offsets.
  record_buffer_size_ = memory;
  stored_record_size_ = disk;
}

}  // namespace mvr

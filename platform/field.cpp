/*
 * Describes fields and routes their reads to the dataset. A TField holds no value: GetData and
 * IsNull call back into the dataset's GetFieldData, so a field must not be used after its dataset
 * is gone. TFields owns the field objects and looks them up by name.
 */
#include "platform/field.h"

#include <vector>

#include "platform/dataset.h"
#include "platform/field_defs.h"

namespace platform {

bool IsBlobFieldType(TFieldType type) noexcept {
  switch (type) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
      return true;
    default:
      return false;
  }
}

std::int32_t FieldDataSize(TFieldType type, std::int32_t size) noexcept {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      // A declared size of 20 takes 21 bytes here and (20 + 1) * 2 = 42 as ftWideString.
      return size + 1;
    case TFieldType::ftWideString:
      return (size + 1) * 2;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
      return 4;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime:
    case TFieldType::ftLargeint:
      return 8;
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return 34;
    case TFieldType::ftTimeStamp:
      return 16;
    case TFieldType::ftGuid:
      return 39;
    case TFieldType::ftBytes:
      return size;
    case TFieldType::ftVarBytes:
      return size + 2;
    default:
      // The BLOB types end here; their contents are reached through CreateBlobStream instead of a
      // fixed-size buffer.
      return 0;
  }
}

TField::TField(TDataSet& dataset, std::string_view name, TFieldType type, std::int32_t size,
               std::int32_t field_no)
    : dataset_(dataset), name_(name), type_(type), size_(size), field_no_(field_no) {}

bool TField::IsBlob() const noexcept { return IsBlobFieldType(type_); }

std::int32_t TField::DataSize() const noexcept { return FieldDataSize(type_, size_); }

bool TField::GetData(void* destination) const { return dataset_.GetFieldData(*this, destination); }

bool TField::IsNull() const {
  // The value read is thrown away, as only the result of GetFieldData matters. The extra byte
  // keeps the vector from being empty when DataSize() is 0, so data() points to real storage.
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(DataSize()) + 1);
  return !dataset_.GetFieldData(*this, scratch.data());
}

TField& TFields::Add(std::unique_ptr<TField> field) {
  items_.push_back(std::move(field));
  // The reference is to the heap object, not to the vector's slot, so it stays valid when later
  // additions make items_ grow.
  return *items_.back();
}

TField* TFields::FindField(std::string_view name) const {
  for (const auto& field : items_) {
    // Should two names match, the field added first is returned.
    if (SameText(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

}  // namespace platform

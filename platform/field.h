// TField: one field object of an open dataset, and TFields, the dataset's
// list of them. A field reads its value from the dataset's current record
// buffer through the dataset (TDataSet::GetFieldData); BLOB fields are read
// through the dataset's CreateBlobStream instead.
//
// Fields are owned by their dataset and live from its open to its close.
// Not synchronised (one dataset, one thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/field_type.h"

namespace platform {

class TDataSet;

class TField {
 public:
  TField(TDataSet& dataset, std::string_view name, TFieldType type, std::int32_t size, std::int32_t field_no);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const noexcept { return name_; }
  TFieldType DataType() const noexcept { return type_; }
  std::int32_t Size() const noexcept { return size_; }
  // 1-based number of the field in the data source.
  std::int32_t FieldNo() const noexcept { return field_no_; }
  TDataSet& DataSet() const noexcept { return dataset_; }
  bool IsBlob() const noexcept;

  // Copies the value of the current record into `destination` (DataSize()
  // bytes; nothing for BLOB fields) and returns whether it is not null.
  bool GetData(void* destination) const;
  bool IsNull() const;
  // Bytes the value occupies when read with GetData.
  std::int32_t DataSize() const noexcept;

  bool Modified() const noexcept { return modified_; }
  void SetModified(bool modified) noexcept { modified_ = modified; }

 private:
  TDataSet& dataset_;
  std::string name_;
  TFieldType type_;
  std::int32_t size_;
  std::int32_t field_no_;
  bool modified_ = false;
};

class TFields {
 public:
  TField& Add(std::unique_ptr<TField> field);
  void Clear() { items_.clear(); }
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  TField& Items(std::int32_t index) const { return *items_.at(static_cast<std::size_t>(index)); }
  // Case-insensitive lookup; null when there is none.
  TField* FindField(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<TField>> items_;
};

// Bytes a fixed-size value of `type` with declared `size` takes in a field
// buffer; 0 for BLOB types.
std::int32_t FieldDataSize(TFieldType type, std::int32_t size) noexcept;
bool IsBlobFieldType(TFieldType type) noexcept;

}  // namespace platform

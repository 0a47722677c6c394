// TMVRIndexDef, one index of a table with its columns, and TMVRIndexDefs.
//
// Stored index record: the definition head (meta_object_def.h), then
//   1 byte   IndexKind                 read 10349 / write 10344
//   1 byte   Unique                    read 10350 / write 10345
//   1 byte   Primary                   read 10351 / write 10346
//   4 bytes  column count C (int32)    read 10352 / write 10347
//   4 bytes  RootPageNo (int32)        read 10353 / write 10348
//   C times an index column:
//     1 byte   name length L           read 10358 / write 10354
//     L bytes  FieldName               read 10359 / write 10355
//     1 byte   Descending              read 10360 / write 10356
//     1 byte   CaseInsensitive         read 10361 / write 10357
//     4 bytes  MaxIndexedSize (int32)  read 20168 / write 20169
//
// The collection writes only indexes that are not temporary (count: 10343).
// Owned by their collection; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/metadata/meta_object_def.h"

namespace mvr {

class TMVRFieldDefs;

struct TMVRIndexColumn {
  static constexpr std::int32_t kDefaultMaxIndexedSize = 20;

  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  std::int32_t MaxIndexedSize = kDefaultMaxIndexedSize;

  bool operator==(const TMVRIndexColumn&) const = default;
};

class TMVRIndexDef final : public TMVRMetaObjectDef {
 public:
  std::int32_t ColumnCount() const { return static_cast<std::int32_t>(columns_.size()); }
  TMVRIndexColumn& Columns(std::int32_t index);
  const TMVRIndexColumn& Columns(std::int32_t index) const;
  void SetColumnCount(std::int32_t count);

  void Assign(const TMVRMetaObjectDef& source) override;
  // Loading never makes a temporary index.
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;

  std::uint8_t IndexKind = 0;
  bool Unique = false;
  bool Primary = false;
  std::int32_t RootPageNo = -1;
  bool Temporary = false;
  std::int32_t SessionID = -1;
  std::int32_t BuildChangeCount = 0;

 private:
  std::vector<TMVRIndexColumn> columns_;
};

class TMVRIndexDefs final : public TMVRMetaObjectDefs {
 public:
  TMVRIndexDef& InternalAddCreated() override;
  TMVRIndexDef& GetIndexDef(std::int32_t index) const { return static_cast<TMVRIndexDef&>(Items(index)); }
  void SetIndexDef(std::int32_t index, std::unique_ptr<TMVRIndexDef> definition);
  void SaveToStream(platform::TStream& stream) const override;

  // Object ID of the first index whose leading columns serve the given field
  // names, directions ("ASC", "DESC") and case options ("CASE", "NO_CASE");
  // -1 when none does. Lists of other lengths raise 10276.
  std::int32_t FindIndexForFields(const std::vector<std::string>& field_names,
                                  const std::vector<std::string>& directions, const TMVRFieldDefs& fields,
                                  std::int32_t session_id,
                                  const std::vector<std::string>& case_options) const;

 protected:
  const char* ClassName() const override { return "TMVRIndexDefs"; }
};

}  // namespace mvr

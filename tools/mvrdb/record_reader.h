// One record of a table from one JSON object in the text forms dump prints
// (field_text.h): import's conversion of a line. Keys name fields (in the
// stored text's encoding, letter case ignored); a field left out keeps the
// buffer's value (NULL or the field's default), null makes it NULL (an
// AUTOINC field then gets its next value when inserted). A BLOB field takes
// {"base64": "..."} or {"file": "PATH"} (PATH read whole, relative to the
// current folder). A key "_rid" (dump --rowid) is skipped unless a field has
// that name.
//
// Errors (EMVRException): 30343 unknown field; 30912 a value of the wrong
// JSON kind or text form, bad hex or base64, a text the encoding cannot
// hold; 30910 a number or text out of the field's range or size; 10105 a
// BLOB file that cannot be opened. The messages name the field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/mvrdb/json_reader.h"

namespace mvr {
class TMVRCodePage;
class TMVRDiskTable;
}  // namespace mvr

namespace mvrdb {

class RecordReader {
 public:
  // `table` and `code_page` (the code page of stored text, whose Encode
  // converts keys and text values) must outlive the reader.
  RecordReader(mvr::TMVRDiskTable& table, std::int32_t session, const mvr::TMVRCodePage& code_page);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Sets the fields `object` names in `record` (a buffer of the table).
  void Fill(const JsonValue& object, std::span<std::uint8_t> record);

 private:
  void SetField(std::int32_t field_no, const JsonValue& value, std::span<std::uint8_t> record);
  void SetBlob(std::int32_t field_no, const JsonValue& value, std::span<std::uint8_t> record);
  std::int32_t FieldNoOfKey(const std::string& key);

  mvr::TMVRDiskTable& table_;
  std::int32_t session_;
  const mvr::TMVRCodePage& code_page_;
  // JSON key -> field number.
  std::unordered_map<std::string, std::int32_t> key_fields_;
  // The fields the object being read has named.
  std::vector<bool> given_;
  // The value of the field being set, before it goes into the record.
  std::vector<std::uint8_t> slot_;
};

}  // namespace mvrdb

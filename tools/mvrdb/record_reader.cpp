/*
 * Converts one parsed JSON object into the stored bytes of a table record. Fill maps each key to a
 * field number and hands the value to SetField, which builds the bytes in a scratch slot and
 * copies them into the record once the conversion has succeeded; BLOB values go through SetBlob
 * and a stream instead. Bad input leaves by exception, and fields set before the throw stay in the
 * record, so a record whose Fill threw is only partly filled. The key cache, the duplicate flags
 * and the slot are members reused from call to call, so one reader cannot serve two threads at
 * once.
 */
#include "tools/mvrdb/record_reader.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/compression/file_stream.h"
#include "engine/core/code_page.h"
#include "engine/core/filter/filter_parser.h"
#include "engine/core/metadata/type_support.h"
#include "engine/disk/disk_table.h"
#include "platform/display_text.h"
#include "tools/mvrdb/base64.h"
#include "tools/mvrdb/command.h"
#include "tools/mvrdb/field_text.h"

namespace mvrdb {

namespace {

// A BLOB named by {"file": PATH} must be a regular file: a device such as
// /dev/zero never ends and a FIFO blocks the import until someone writes.
void RequireRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file is accepted. A missing path gets the
  // same error as a folder or device.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw mvr::EMVRException(10105, "Cannot open file. FileName = %s (not a regular file)",
                             {platform::EscapeForDisplay(path)});
  }
}

using mvr::EMVRException;
using mvr::project_errors::kConversionOutOfRange;
using mvr::project_errors::kInvalidTextValue;
constexpr std::int32_t kFieldNotFound = 30343;

// A value for a message: strings as given, other kinds by their JSON kind;
// long texts cut, so that a BLOB's base64 does not fill the terminal.
std::string ValueForMessage(const JsonValue& value) {
  // For a string or number the user sees what was typed; an object, array or boolean has no such
  // text, so its kind stands in.
  std::string text = value.kind == JsonValue::Kind::kString || value.kind == JsonValue::Kind::kNumber
                         ? value.text
                         : std::string(JsonKindName(value.kind));
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return text;
}

// For a value of the wrong kind or form; one that is well formed but does not fit goes to
// OutOfRange. Neither returns, which lets callers dereference an optional right after testing it.
[[noreturn]] void BadValue(const mvr::TMVRFieldDef& field, const JsonValue& value) {
  throw EMVRException(kInvalidTextValue, "Cannot convert text '%s' to data type '%s' (field '%s')",
                      {ValueForMessage(value),
                       mvr::table_types::AdvancedDataTypeName(field.AdvancedFieldType), field.Name()});
}

// The stream's code for a read that fails while a stream's bytes are copied
// into another (the BLOB value here).
constexpr std::int32_t kStreamReadFailed = 10148;

[[noreturn]] void RaiseFileReadFailed(mvr::TMVRFileStream& input, std::int64_t position, std::size_t asked,
                                      std::int32_t got) {
  throw EMVRException(
      kStreamReadFailed,
      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
      {position, input.GetSize(), static_cast<std::int64_t>(asked), got});
}

// `what` lands after the word "Value", so callers pass either the number's text or a phrase: "of
// 12 characters" reads "Value of 12 characters is out of range".
[[noreturn]] void OutOfRange(const mvr::TMVRFieldDef& field, const std::string& what) {
  throw EMVRException(kConversionOutOfRange, "Value %s is out of range for data type '%s' (field '%s')",
                      {what, mvr::table_types::AdvancedDataTypeName(field.AdvancedFieldType), field.Name()});
}

// The reference points into `value` and is good only while that lives.
const std::string& RequireKind(const mvr::TMVRFieldDef& field, const JsonValue& value, JsonValue::Kind kind) {
  if (value.kind != kind) BadValue(field, value);
  return value.text;
}

// An integer field's number, in [min, max].
std::int64_t IntegerOf(const mvr::TMVRFieldDef& field, const JsonValue& value, std::int64_t min,
                       std::int64_t max) {
  const std::string& text = RequireKind(field, value, JsonValue::Kind::kNumber);
  std::int64_t number = 0;
  // from_chars stops at the first character that is not part of an integer, so "1.5" and "1e3"
  // leave a rest and are bad values. 9223372036854775808 overflows 64 bits and is out of range, as
  // is 300 for a maximum of 255, which parses but fails the last check.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc::result_out_of_range) OutOfRange(field, text);
  if (error != std::errc() || end != text.data() + text.size()) BadValue(field, value);
  if (number < min || number > max) OutOfRange(field, text);
  return number;
}

double DoubleOf(const mvr::TMVRFieldDef& field, const JsonValue& value) {
  const bool quoted = value.kind == JsonValue::Kind::kString;
  if (!quoted && value.kind != JsonValue::Kind::kNumber) BadValue(field, value);
  const std::optional<double> number = ParseJsonDouble(value.text, quoted);
  // A number token has already been read as a JSON number, so a failure there is reported as
  // range; a failing string is bad text.
  if (!number) {
    if (quoted) BadValue(field, value);
    OutOfRange(field, value.text);
  }
  return *number;
}

// UTF-8 as UTF-16LE code units; none for a zero character (it would end the stored text).
std::optional<std::vector<std::uint16_t>> Utf16Of(std::string_view utf8) {
  std::vector<std::uint16_t> units;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::optional<platform::Utf8Char> c = platform::DecodeUtf8At(utf8, at);
    if (!c || c->code_point == 0) return std::nullopt;
    // Code points above the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is 0xF600:
    // the upper bits 0x3D give 0xD83D, the lower ten bits 0x200 give 0xDE00.
    if (c->code_point >= 0x10000) {
      const char32_t v = c->code_point - 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c->code_point));
    }
    at += c->length;
  }
  return units;
}

// The type of `value` decides how many bytes are written, so the casts at the calls fix the stored
// width; dropping one would overrun or misplace the field.
template <typename T>
void Store(std::uint8_t* slot, T value) {
  mvr::StoreLE(slot, value);
}

}  // namespace

RecordReader::RecordReader(mvr::TMVRDiskTable& table, std::int32_t session,
                           const mvr::TMVRCodePage& code_page)
    : table_(table), session_(session), code_page_(code_page) {}

std::int32_t RecordReader::FieldNoOfKey(const std::string& key) {
  // Every line names the same fields: a key is converted once. Only keys
  // that name a field are kept, and only so many, whatever the input holds.
  if (const auto found = key_fields_.find(key); found != key_fields_.end()) return found->second;
  const std::optional<std::string> name = code_page_.Encode(key);
  // A key the code page cannot hold cannot match a stored name, so it counts as not found.
  if (!name) return -1;
  // As filters match names: in the code page, case folded per character.
  const std::int32_t field_no = mvr::FindFilterField(table_.FieldDefs(), *name, &code_page_);
  // A field may arrive in several letter cases, each taking its own entry. Ten fields allow 56
  // entries; past that, further spellings are still resolved, just looked up each time.
  const auto kept_limit = static_cast<std::size_t>(table_.FieldDefs().Count()) * 4 + 16;
  if (field_no >= 0 && key_fields_.size() < kept_limit) key_fields_.emplace(key, field_no);
  return field_no;
}

void RecordReader::Fill(const JsonValue& object, std::span<std::uint8_t> record) {
  std::vector<bool>& given = given_;
  // Cleared for each object; flags left from the previous one would make its fields look given
  // twice.
  given.assign(static_cast<std::size_t>(table_.FieldDefs().Count()), false);
  for (const auto& [key, value] : object.members) {
    const std::int32_t field_no = FieldNoOfKey(key);
    if (field_no < 0) {
      if (key == "_rid") continue;
      throw EMVRException(kFieldNotFound, "Field '%s' not found", {key});
    }
    // Keys differing only in letter case name the same field.
    if (given[static_cast<std::size_t>(field_no)]) {
      throw EMVRException(kInvalidTextValue, "Cannot convert text: field '%s' is given twice", {key});
    }
    given[static_cast<std::size_t>(field_no)] = true;
    SetField(field_no, value, record);
  }
}

void RecordReader::SetField(std::int32_t field_no, const JsonValue& value, std::span<std::uint8_t> record) {
  const mvr::TMVRFieldDef& field = table_.FieldDefs().Field(field_no);
  // Tested before NULL because SetBlob deals with null itself.
  if (mvr::table_types::IsBlobBaseType(field.BaseFieldType)) {
    SetBlob(field_no, value, record);
    return;
  }
  if (value.IsNull()) {
    // No default's bytes stay behind a NULL.
    std::fill_n(record.begin() + field.MemoryOffset, field.MemoryDataSize, 0);
    mvr::TMVRBaseFieldManager::SetNull(record, field_no, true);
    return;
  }
  // One buffer for every field of every record: import fills it per field.
  std::vector<std::uint8_t>& slot = slot_;
  // Zeroing matters beyond tidiness: short texts and byte values end in zeros instead of the
  // previous field's remains, and the empty-text test below reads the first bytes.
  slot.assign(static_cast<std::size_t>(field.MemoryDataSize), 0);
  std::uint8_t* at = slot.data();
  using K = JsonValue::Kind;
  switch (field.BaseFieldType) {
    case 1:
    case 3: {
      const std::optional<std::string> text = code_page_.Encode(RequireKind(field, value, K::kString));
      if (!text || text->find('\0') != std::string::npos) BadValue(field, value);
      // The length is counted after encoding, in bytes: a character that encodes to two bytes uses
      // two of the field's Size.
      if (text->size() > static_cast<std::size_t>(field.Size)) {
        OutOfRange(field, "of " + std::to_string(text->size()) + " characters");
      }
      std::memcpy(at, text->data(), text->size());
      break;
    }
    case 2:
    case 4: {
      const auto units = Utf16Of(RequireKind(field, value, K::kString));
      if (!units) BadValue(field, value);
      // Size counts UTF-16 units here, so a field of size 10 holds five characters that need
      // surrogate pairs.
      if (units->size() > static_cast<std::size_t>(field.Size)) {
        OutOfRange(field, "of " + std::to_string(units->size()) + " UTF-16 units");
      }
      for (std::size_t i = 0; i < units->size(); ++i) Store(at + 2 * i, (*units)[i]);
      break;
    }
    case 5:
      // The signed value keeps its bit pattern: -1 is stored as 0xFF.
      at[0] =
          static_cast<std::uint8_t>(static_cast<std::int8_t>(IntegerOf(field, value, INT8_MIN, INT8_MAX)));
      break;
    case 6:
      Store(at, static_cast<std::int16_t>(IntegerOf(field, value, INT16_MIN, INT16_MAX)));
      break;
    case 7:
      Store(at, static_cast<std::int32_t>(IntegerOf(field, value, INT32_MIN, INT32_MAX)));
      break;
    case 8:
      Store(at, IntegerOf(field, value, INT64_MIN, INT64_MAX));
      break;
    case 9:
      at[0] = static_cast<std::uint8_t>(IntegerOf(field, value, 0, UINT8_MAX));
      break;
    case 10:
      Store(at, static_cast<std::uint16_t>(IntegerOf(field, value, 0, UINT16_MAX)));
      break;
    case 11:
      Store(at, static_cast<std::uint32_t>(IntegerOf(field, value, 0, UINT32_MAX)));
      break;
    case 12: {
      // A finite number that rounds past the largest float does not fit.
      const double number = DoubleOf(field, value);
      const auto single = static_cast<float>(number);
      // 1e39 is finite as a double but infinite as a float, so it is refused. An infinity coming
      // from DoubleOf passes this test and is stored as such.
      if (std::isfinite(number) && std::isinf(single)) OutOfRange(field, value.text);
      Store(at, single);
      break;
    }
    case 13:
    case 22:
      Store(at, DoubleOf(field, value));
      break;
    case 14:
      // The value arrives as a double, so the wider format gains no precision.
      mvr::table_types::DoubleToExtended(DoubleOf(field, value), at);
      break;
    case 15: {
      const auto day = ParseDateText(RequireKind(field, value, K::kString));
      if (!day) BadValue(field, value);
      Store(at, *day);
      break;
    }
    case 16: {
      const auto ms = ParseTimeText(RequireKind(field, value, K::kString));
      if (!ms) BadValue(field, value);
      Store(at, *ms);
      break;
    }
    case 17: {
      const std::string& text = RequireKind(field, value, K::kString);
      // The first space divides date from time; a further space stays in the time part for
      // ParseTimeText to judge.
      const std::size_t space = text.find(' ');
      if (space == std::string::npos) BadValue(field, value);
      const auto day = ParseDateText(std::string_view(text).substr(0, space));
      const auto ms = ParseTimeText(std::string_view(text).substr(space + 1));
      if (!day || !ms) BadValue(field, value);
      Store(at, *day);
      // The day number fills the first four bytes, the milliseconds follow.
      Store(at + 4, *ms);
      break;
    }
    case 21:
      // No number stands in for a boolean: 0 and 1 are refused.
      if (value.kind != K::kBool) BadValue(field, value);
      Store(at, static_cast<std::int16_t>(value.boolean ? 1 : 0));
      break;
    default: {
      // BYTES print their declared length, VARBYTES and others their whole slot.
      const auto bytes = ParseHex(RequireKind(field, value, K::kString));
      if (!bytes) BadValue(field, value);
      // With a 12-byte slot and Size 10, type 23 takes at most 10 bytes and the other types 12.
      // The minimum also keeps the copy inside the slot should Size be larger.
      const std::size_t limit =
          field.BaseFieldType == 23 ? std::min<std::size_t>(slot.size(), field.Size) : slot.size();
      if (bytes->size() > limit) OutOfRange(field, "of " + std::to_string(bytes->size()) + " bytes");
      std::copy(bytes->begin(), bytes->end(), slot.begin());
    }
  }
  // The slot as the record buffer holds it. An empty text is NULL, as the
  // engine's own field writes store it.
  const bool empty_text = mvr::table_types::IsStringOrGuidAdvancedType(field.AdvancedFieldType) &&
                          slot[0] == 0 &&
                          (slot.size() < 2 || slot[1] == 0 ||
                           !mvr::table_types::IsWideStringAdvancedType(field.AdvancedFieldType));
  // Nothing here checks the buffer's length: `record` must reach at least MemoryOffset plus
  // MemoryDataSize.
  std::copy(slot.begin(), slot.end(), record.begin() + field.MemoryOffset);
  // Also clears a NULL flag the buffer held before. Wide text needs both bytes of its first unit
  // tested: U+0100 is stored as 00 01 and is not empty though its first byte is zero.
  mvr::TMVRBaseFieldManager::SetNull(record, field_no, empty_text);
}

void RecordReader::SetBlob(std::int32_t field_no, const JsonValue& value, std::span<std::uint8_t> record) {
  const mvr::TMVRFieldDef& field = table_.FieldDefs().Field(field_no);
  const JsonValue* base64 = value.Find("base64");
  const JsonValue* file = value.Find("file");
  // An object with both "base64" and "file" is refused, so the branches below never have to choose
  // between two sources.
  const bool one_key = value.kind == JsonValue::Kind::kObject && value.members.size() == 1;
  if (!value.IsNull() && !(one_key && ((base64 && base64->kind == JsonValue::Kind::kString) ||
                                       (file && file->kind == JsonValue::Kind::kString)))) {
    // {"size", "sha256"} of a plain dump names a value without holding it.
    BadValue(field, value);
  }
  if (value.IsNull()) {
    std::fill_n(record.begin() + field.MemoryOffset, field.MemoryDataSize, 0);
    mvr::TMVRBaseFieldManager::SetNull(record, field_no, true);
    return;
  }
  mvr::TMVRBlobStreamHolder writer = table_.OpenBlobStream(session_, record, field_no, true);
  if (base64 != nullptr) {
    const auto bytes = Base64Decode(base64->text);
    // Passing the inner value makes the message show the start of the text rather than just the
    // kind of the outer object.
    if (!bytes) BadValue(field, *base64);
    if (bytes->size() > static_cast<std::size_t>(INT32_MAX)) OutOfRange(field, "of its size");
    // An empty string writes nothing but still reaches StoreBlobValue, unlike null, which returned
    // earlier with the NULL flag set.
    if (!bytes->empty()) writer.Blob->WriteBuffer(bytes->data(), static_cast<std::int32_t>(bytes->size()));
  } else if (file != nullptr) {
    RequireRegularFile(file->text);
    mvr::TMVRFileStream input(file->text, false, mvr::kFileModeOpenRead);
    std::vector<std::uint8_t> chunk(1 << 20);
    std::int64_t total = 0;
    for (;;) {
      // Taken before the read, so that an error names where the failing block began.
      const std::int64_t position = input.Position();
      const std::int32_t got = input.Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
      // A failing read is not the end of the file: the value would go in cut short.
      if (input.ReadError() != 0) RaiseFileReadFailed(input, position, chunk.size(), got);
      if (got <= 0) break;
      total += got;
      // Checked before the block is written, in 64 bits so the sum cannot wrap. With full 1 MiB
      // blocks, 2047 pass and the 2048th makes 2147483648, one over the limit.
      if (total > INT32_MAX) OutOfRange(field, "of the size of '" + file->text + "'");
      writer.Blob->WriteBuffer(chunk.data(), got);
    }
  }
  // Comes last, after all bytes are in the stream: a bad value or failed read above throws first,
  // and a partial value is not stored.
  table_.BlobManager()->StoreBlobValue(record, field_no, writer);
}

}  // namespace mvrdb

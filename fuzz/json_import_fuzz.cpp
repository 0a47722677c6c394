// mvrdb import's reading of one line over arbitrary bytes: the strict JSON
// reader and, for an object, the record reader's conversion into a record of
// a table with a field of every type, then the insert, in one commit as
// import makes it. The table lives in a small plain database made once per
// process; each input starts from its bytes again.
// Oracle: the JSON reader raises nothing but JsonSyntaxError with an offset
// within the text, nesting deeper than 64 levels included; the conversion
// and insert raise nothing but EMVRException 30912 (wrong kind or form),
// 30910 (out of range) or 30343 (unknown field). Anything else aborts.
// BLOB values {"file": PATH} are not followed: an input must not read the
// machine's files. Seeds: fuzz/corpus/json_import_fuzz/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/code_page.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "fuzz/support/fuzz_files.h"
#include "platform/exception.h"
#include "tools/mvrdb/json_reader.h"
#include "tools/mvrdb/record_reader.h"

namespace {

using mvrdb::JsonValue;

[[noreturn]] void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "json import finding: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// One field of each advanced type, named fNN after it; the text and byte
// types are a few units long so that range errors are near.
void AddEveryType(mvr::TMVRFieldDefs& fields) {
  for (std::uint8_t type = 1; type <= 36; ++type) {
    char name[4] = {'f', static_cast<char>('0' + type / 10), static_cast<char>('0' + type % 10), 0};
    const bool sized = type <= 4 || type == 29 || type == 30;
    auto& field = fields.AddField(name, type, sized ? 6 : 0);
    if (type == 31) field.BlobBlockSize = 256;
  }
}

std::vector<std::uint8_t> MakeTemplate() {
  const std::string path = mvr_fuzz::ScratchPath("json_import_template");
  mvr_fuzz::RemoveScratch(path);
  mvr::DatabaseCatalog::CreateDatabase(path, mvr::TMVRPassword{}, {512, 4, 4});
  {
    mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword{}, false);
    mvr::TMVRFieldDefs fields;
    AddEveryType(fields);
    mvr::TMVRDiskTable::Create(catalog, "every", fields, mvr::TMVRConstraintDefs(), mvr::TMVRIndexDefs(), 0);
  }
  auto bytes = mvr_fuzz::ReadFileBytes(path);
  mvr_fuzz::RemoveScratch(path);
  return bytes;
}

bool NamesAFile(const JsonValue& value) {
  if (value.Find("file") != nullptr) return true;
  for (const auto& [key, member] : value.members) {
    if (NamesAFile(member)) return true;
  }
  return false;
}

// The JSON reader's verdict; none when the text is no JSON (after the
// error passed the oracle).
std::optional<JsonValue> ParsedJson(std::string_view text) {
  try {
    return mvrdb::ParseJson(text);
  } catch (const mvrdb::JsonSyntaxError& error) {
    if (error.Offset() > text.size()) Finding("offset beyond the text", error.what());
    return std::nullopt;
  }
}

void InsertObject(const std::string& path, const JsonValue& object) {
  mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword{}, false);
  auto table = mvr::TMVRDiskTable::Open(catalog, "every", 0);
  mvrdb::RecordReader reader(*table, 0, mvr::TMVRCodePage::ForName(mvr::TMVRCodePage::kDefaultName));
  std::vector<std::uint8_t> record = table->NewRecordBuffer();
  try {
    table->WriteInOneCommit(0, [&] {
      table->FieldManager().InitRecordBuffer(record, true, nullptr);
      reader.Fill(object, record);
      table->InsertRecord(0, record);
    });
  } catch (...) {
    table->ReleaseRecordBuffer(record);
    throw;
  }
  table->ReleaseRecordBuffer(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> kTemplate = MakeTemplate();
  static const std::string path = mvr_fuzz::ScratchPath("json_import_fuzz");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<JsonValue> value = ParsedJson(text);
  if (!value || value->kind != JsonValue::Kind::kObject || NamesAFile(*value)) return 0;
  mvr_fuzz::WriteFileBytes(path, kTemplate.data(), kTemplate.size());
  try {
    InsertObject(path, *value);
  } catch (const mvr::EMVRException& error) {
    namespace errors = mvr::project_errors;
    const std::int32_t code = error.NativeError();
    if (code != errors::kInvalidTextValue && code != errors::kConversionOutOfRange && code != 30343) {
      Finding("an undocumented engine error", error.what());
    }
  } catch (const platform::Exception& error) {
    Finding("a platform error", error.what());
  } catch (const std::exception& error) {
    Finding("an error that is no engine error", error.what());
  }
  mvr_fuzz::RemoveScratch(path);
  return 0;
}

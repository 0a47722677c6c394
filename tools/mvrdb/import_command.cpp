// mvrdb import FILE TABLE [--input F]: JSON lines in the form dump prints,
// inserted into TABLE in one commit. The file is opened for several users,
// so that other processes may read it meanwhile: the import holds the
// table's write lock while it runs, and readers wait for it or see the
// table as it was.
#include <sys/stat.h>

#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/code_page.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/catalog_open.h"
#include "tools/mvrdb/delayed_progress.h"
#include "tools/mvrdb/json_reader.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/record_reader.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_write.h"

namespace mvrdb {
namespace {

using mvr::EMVRException;

// A line holds one record; BLOB values in base64 make the long ones.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 30;

const char kUsage[] =
    "Usage: mvrdb import FILE TABLE [--input F] [--collation LOCALE]\n"
    "                    [--encoding NAME] [password options]\n\n"
    "Inserts the records of JSON lines into TABLE, one object per line in the\n"
    "form dump prints (keys = field names; what dump --blob-data prints\n"
    "imports back as it was). A field left out is NULL or its default; null\n"
    "gives an AUTOINC field its next value. A BLOB field takes\n"
    "{\"base64\": \"...\"} or {\"file\": \"PATH\"} (read whole; relative to the\n"
    "current folder). Empty lines are skipped.\n\n"
    "Every record goes in with one commit at the end, or none does: the first\n"
    "bad line (its error names it: \"line N: ...\") or refused record leaves\n"
    "FILE as it was. Other processes may read FILE meanwhile; they see the\n"
    "table as it was until the commit. Progress is shown on a terminal when\n"
    "the import takes more than a second.\n\n"
    "  --input F            read the lines from F (default: standard input)\n"
    "  --collation LOCALE   text order of index keys (ICU locale, default en-US,\n"
    "                       as dump and verify read with)\n";

// The size of a regular file behind `path`, -1 for anything else.
std::int64_t RegularFileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

// One line of `in` without its end; false at the end of the input.
bool ReadLine(std::istream& in, std::string& line, std::int64_t line_no) {
  line.clear();
  char c = 0;
  bool any = false;
  while (in.get(c)) {
    any = true;
    if (c == '\n') return true;
    if (line.size() >= kMaxLineBytes) {
      throw EMVRException(mvr::project_errors::kValueOutOfRange, "line %d: Value out of range: %s",
                          {line_no, "a line longer than " + std::to_string(kMaxLineBytes) + " bytes"});
    }
    line.push_back(c);
  }
  if (in.bad()) throw std::runtime_error("Cannot read the input");
  return any;
}

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Gives the error of an input line its line number; the native code stays.
[[noreturn]] void RethrowForLine(std::int64_t line_no) {
  const std::string prefix = "line " + std::to_string(line_no) + ": ";
  try {
    throw;
  } catch (const EMVRException& error) {
    // The message without its code suffix, which the new one adds again.
    std::string text = error.Message();
    const std::size_t suffix = text.rfind(" - Native error: ");
    if (suffix != std::string::npos) text.resize(suffix);
    throw EMVRException(error.NativeError(), prefix + text);
  } catch (const platform::Exception& error) {
    throw std::runtime_error(prefix + error.Message());
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(prefix + error.what());
  }
}

mvr::TMVRRecordID InsertLine(mvr::TMVRDiskTable& table, std::int32_t session, RecordReader& reader,
                             const std::string& line, std::vector<std::uint8_t>& record) {
  JsonValue object;
  try {
    object = ParseJson(line);
  } catch (const JsonSyntaxError& error) {
    throw EMVRException(mvr::project_errors::kInvalidTextValue, "Cannot convert text to a JSON object: %s",
                        {std::string(error.what())});
  }
  if (object.kind != JsonValue::Kind::kObject) {
    throw EMVRException(mvr::project_errors::kInvalidTextValue, "Cannot convert a JSON %s to a record",
                        {std::string(JsonKindName(object.kind))});
  }
  table.ReleaseRecordBuffer(record);
  table.FieldManager().InitRecordBuffer(record, true, nullptr);
  reader.Fill(object, record);
  return table.InsertRecord(session, record);
}

int RunImport(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--input", kEncodingOption, kCollationOption});
  ArgParser parser(values, {});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const std::string& file = parser.Positionals()[0];
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const std::string table_name = StoredName(parser.Positionals()[1], "table", code_page);
  const std::optional<std::string> input_name = parser.Value("--input");
  std::ifstream input_file;
  if (input_name) {
    input_file.open(*input_name, std::ios::binary);
    if (!input_file) throw std::runtime_error("Cannot open the input '" + *input_name + "'");
  }
  std::istream& in = input_name ? input_file : io.in;

  const mvr::TMVRTextCollation& collation = CollationOption(parser, code_page);

  auto catalog = OpenCatalogForWriting(parser, file, io);
  TableForWriting table(*catalog, table_name, collation);
  const std::int32_t session = table.Session();
  RecordReader reader(table.Table(), session, code_page);

  DelayedProgress progress(io, input_name ? RegularFileSize(*input_name) : -1, "records");
  std::vector<std::uint8_t> record = table->NewRecordBuffer();
  std::int64_t line_no = 0;
  std::int64_t records = 0;
  std::int64_t bytes = 0;
  std::string line;
  try {
    table->WriteInOneCommit(session, [&] {
      while (ReadLine(in, line, line_no + 1)) {
        ++line_no;
        bytes += static_cast<std::int64_t>(line.size()) + 1;
        if (IsBlank(line)) continue;
        try {
          InsertLine(table.Table(), session, reader, line, record);
        } catch (...) {
          RethrowForLine(line_no);
        }
        ++records;
        progress.Update(bytes, records);
      }
      progress.Stage("committing");
    });
  } catch (...) {
    table->ReleaseRecordBuffer(record);
    progress.Finish();
    throw;
  }
  table->ReleaseRecordBuffer(record);
  progress.Finish();
  io.out << records << " records imported into " << NameForDisplay(table->Name(), code_page) << "\n";
  return kExitOk;
}

}  // namespace

Command MakeImportCommand() {
  return {"import", "insert JSON lines into a table, in one commit", std::string(kUsage) + kPasswordHelp + kEncodingHelp,
          RunImport};
}

}  // namespace mvrdb

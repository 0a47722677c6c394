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
#include "engine/disk/table_lock_manager.h"
#include "engine/disk/table_locks_file.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/catalog_open.h"
#include "tools/mvrdb/delayed_progress.h"
#include "tools/mvrdb/json_reader.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/record_reader.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

using mvr::EMVRException;

constexpr std::uint8_t kWriteLock = 4;
constexpr std::int32_t kTableLocked = 20214;  // "Table is locked" of an insert
// A line holds one record; BLOB values in base64 make the long ones.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 30;

const char kUsage[] =
    "Usage: mvrdb import FILE TABLE [--input F] [--encoding NAME] [password options]\n\n"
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
    "  --input F            read the lines from F (default: standard input)\n";

// A connection slot of the catalog's sessions file for the command's run.
class ConnectedSession {
 public:
  explicit ConnectedSession(mvr::DatabaseCatalog& catalog)
      : catalog_(catalog), slot_(catalog.Sessions().ConnectSession()) {}
  ~ConnectedSession() {
    try {
      catalog_.Sessions().DisconnectSession(slot_);
    } catch (const mvr::EMVRException&) {
      // The slot's byte lock ends with the process anyway.
    }
  }
  ConnectedSession(const ConnectedSession&) = delete;
  ConnectedSession& operator=(const ConnectedSession&) = delete;
  std::int32_t Slot() const { return slot_; }

 private:
  mvr::DatabaseCatalog& catalog_;
  std::int32_t slot_;
};

// The table's write lock (multi-user files only) for the import's run:
// readers of other processes wait while records go in and are committed.
class TableWriteLock {
 public:
  TableWriteLock(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry, std::int32_t slot)
      : slot_(slot) {
    if (!catalog.PageManager().MultiUser()) return;
    locks_ = std::make_unique<mvr::TMVRDatabaseTableLockManager>(catalog.Sessions().Connections(),
                                                                 catalog.PageManager());
    file_ = std::make_unique<mvr::TMVRTableLocksFile>(catalog.PageManager());
    file_->Open(entry.locks_start_page_no);
    if (!locks_->SetTableLock(slot_, kWriteLock, false, false, 40, 2250, *file_)) {
      throw EMVRException(kTableLocked, "Table is locked");
    }
  }
  ~TableWriteLock() {
    if (!locks_) return;
    try {
      locks_->ReleaseTableLock(slot_, kWriteLock, true, *file_);
    } catch (const mvr::EMVRException&) {
      // The byte lock ends with the process anyway.
    }
  }
  TableWriteLock(const TableWriteLock&) = delete;
  TableWriteLock& operator=(const TableWriteLock&) = delete;

 private:
  std::int32_t slot_;
  std::unique_ptr<mvr::TMVRDatabaseTableLockManager> locks_;
  std::unique_ptr<mvr::TMVRTableLocksFile> file_;
};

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
  values.insert({"--input", kEncodingOption});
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

  auto catalog = OpenCatalogForWriting(parser, file, io);
  ConnectedSession session(*catalog);
  const mvr::TableListEntry entry = catalog->Tables().GetTableInfo(table_name);
  auto table = mvr::TMVRDiskTable::Open(*catalog, table_name, session.Slot());
  RecordReader reader(*table, session.Slot(), code_page.Name());
  TableWriteLock lock(*catalog, entry, session.Slot());
  // Under the lock: what other processes committed before it counts.
  table->LoadState(session.Slot());

  DelayedProgress progress(io, input_name ? RegularFileSize(*input_name) : -1, "records");
  std::vector<std::uint8_t> record = table->NewRecordBuffer();
  std::int64_t line_no = 0;
  std::int64_t records = 0;
  std::int64_t bytes = 0;
  std::string line;
  try {
    table->WriteInOneCommit(session.Slot(), [&] {
      while (ReadLine(in, line, line_no + 1)) {
        ++line_no;
        bytes += static_cast<std::int64_t>(line.size()) + 1;
        if (IsBlank(line)) continue;
        try {
          InsertLine(*table, session.Slot(), reader, line, record);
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

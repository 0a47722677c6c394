// mvrdb verify FILE: reads every table of a database the way the read road
// does and checks what the read road relies on:
// - the header, system directory and table list open;
// - each table's metadata stream loads and ends right after the two
//   page-index roots, and its state stream loads;
// - the record page index: keys strictly ascend, every listed page is a
//   record page of this table (page type, freed state, owner table) whose
//   occupied slots number what the index says, and the counts add up to the
//   table state's record count;
// - the BLOB page index: keys strictly ascend and every listed page is a BLOB
//   page;
// - every BLOB value of every record reads back in full (block checksums);
// - in an encrypted file every page read is checked against its checksum (a
//   plain file's checksums are not maintained, so they are not checked).
// It stops at the first damage: the table and the error go to stderr, exit 1.
#include <ostream>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/type_support.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/disk_table.h"
#include "tools/mvrdb/database_open.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_files.h"

namespace mvrdb {
namespace {

namespace errors = mvr::project_errors;

const char kUsage[] =
    "Usage: mvrdb verify FILE [password options]\n\n"
    "Reads every table of FILE: metadata, state, every record page listed in\n"
    "the record page index, every BLOB value, and in an encrypted file every\n"
    "page checksum on the way; checks that the page index counts match the\n"
    "record count and that index keys ascend. Prints a summary and exits 0 when\n"
    "the file is sound, or reports the first damage found and exits 1.\n\n";

struct TableFigures {
  std::int64_t records = 0;
  std::int64_t record_pages = 0;
  std::int64_t blob_pages = 0;
  std::int64_t blobs = 0;
  std::int64_t blob_bytes = 0;
};

constexpr std::int32_t kSession = 0;
// The record page index disagrees with the record pages or the table state.
constexpr std::int32_t kIndexStateMismatch = 20292;

void RaiseMismatch(std::int32_t page_no, const std::string& what) {
  throw mvr::EMVRException(kIndexStateMismatch, "Invalid table RecordPageIndex or MostUpdated. %s",
                           {"Record page " + std::to_string(page_no) + ": " + what});
}

// Keys of a page index must strictly ascend along a pass; this also ends a
// pass whose leaf links run in a circle. A pass cannot list more pages than
// the file has.
class KeyOrder {
 public:
  explicit KeyOrder(std::int32_t page_count) : page_count_(page_count) {}
  void Check(std::int32_t page_no) {
    if (++seen_ > page_count_ || (seen_ > 1 && page_no <= last_)) {
      throw mvr::EMVRException(errors::kIndexKeysOutOfOrder, "Index keys do not ascend at page %d",
                               {page_no});
    }
    last_ = page_no;
  }

 private:
  std::int64_t page_count_;
  std::int64_t seen_ = 0;
  std::int32_t last_ = -1;
};

class TableVerifier {
 public:
  TableVerifier(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry, mvr::TMVRDiskTable& table)
      : catalog_(catalog), entry_(entry), table_(table) {}

  TableFigures Run() {
    CheckMetadataEnd();
    WalkRecordPages();
    const std::int64_t expected = table_.RecordManager().RecordCount();
    if (figures_.records != expected) {
      throw mvr::EMVRException(
          20292,
          "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
          "MostUpdated.RecordCount=%d",
          {figures_.records, expected});
    }
    WalkBlobPages();
    return figures_;
  }

 private:
  // Opening the table reads the stream up to the two roots; nothing may follow.
  void CheckMetadataEnd() {
    mvr::TMVRTableMetadata metadata;
    std::int64_t trailing = 0;
    ReadTableMetadata(catalog_.PageManager(), entry_, metadata, &trailing);
    if (trailing != 0) {
      throw mvr::EMVRException(errors::kMetadataMalformed, "Invalid table metadata: %s",
                               {std::to_string(trailing) + " bytes after the page-index roots"});
    }
  }

  void WalkRecordPages() {
    mvr::TMVRBTreeRecordPageIndex& index = table_.RecordManager().RecordPageIndex();
    if (index.RootPageNo() == -1) return;
    const std::int32_t s = kSession;
    KeyOrder order(catalog_.PageManager().Header().total_page_count);
    mvr::TMVRKeyPath path;
    for (bool more = index.First(s, path); more; more = index.Next(s, path)) {
      const std::int32_t page_no = index.GetKey(s, path);
      order.Check(page_no);
      const std::uint16_t count = index.GetCount(s, path);
      CheckRecordPage(page_no, count);
      figures_.records += count;
      ++figures_.record_pages;
    }
  }

  void CheckRecordPage(std::int32_t page_no, std::uint16_t listed) {
    std::vector<std::vector<std::uint8_t>> stored;
    {
      mvr::PageRef page =
          mvr::PageRef::Get(catalog_.PageManager(), kSession, page_no, true, mvr::kPageTypeTableRecord);
      const std::uint8_t* header = page->Header();
      if (mvr::page_header::Version(header) > mvr::page_header::kVersionWrap)
        RaiseMismatch(page_no, "page is freed");
      if (mvr::page_header::OwnerTableId(header) != table_.TableID()) {
        RaiseMismatch(page_no,
                      "page belongs to table " + std::to_string(mvr::page_header::OwnerTableId(header)));
      }
      mvr::TMVRSmallRecordPage records(page, table_.RecordManager().Geometry());
      const std::int64_t occupied = records.CountRecords();
      if (occupied != listed) {
        RaiseMismatch(page_no, std::to_string(occupied) + " records on the page, " + std::to_string(listed) +
                                   " in the index");
      }
      if (occupied == 0) return;
      const std::size_t size = static_cast<std::size_t>(table_.FieldManager().StoredRecordSize());
      mvr::TMVRRecordID id = records.FirstRecord();
      do {
        stored.emplace_back(size);
        records.ReadRecord(id, stored.back());
      } while (records.NextRecord(id));
    }
    if (table_.BlobManager() != nullptr) {
      for (const auto& record : stored) ReadBlobs(record);
    }
  }

  void ReadBlobs(const std::vector<std::uint8_t>& stored) {
    std::vector<std::uint8_t> buffer = table_.NewRecordBuffer();
    table_.FieldManager().StoredToBuffer(stored, buffer);
    const mvr::TMVRFieldDefs& fields = table_.FieldDefs();
    try {
      for (std::int32_t i = 0; i < fields.Count(); ++i) {
        if (!mvr::table_types::IsBlobBaseType(fields.Field(i).BaseFieldType)) continue;
        if (mvr::TMVRBaseFieldManager::IsNull(buffer, i)) continue;
        figures_.blob_bytes +=
            ReadBlobValue(table_, kSession, buffer, i, [](std::span<const std::uint8_t>) {});
        ++figures_.blobs;
      }
    } catch (...) {
      table_.ReleaseRecordBuffer(buffer);
      throw;
    }
    table_.ReleaseRecordBuffer(buffer);
  }

  void WalkBlobPages() {
    if (table_.BlobManager() == nullptr) return;
    mvr::TMVRBTreeBlobPageIndex& index = table_.BlobManager()->BlobPageIndex();
    if (index.RootPageNo() == -1) return;
    const std::int32_t s = kSession;
    KeyOrder order(catalog_.PageManager().Header().total_page_count);
    mvr::TMVRKeyPath path;
    for (bool more = index.First(s, path); more; more = index.Next(s, path)) {
      const std::int32_t page_no = index.GetKey(s, path);
      order.Check(page_no);
      mvr::PageRef page =
          mvr::PageRef::Get(catalog_.PageManager(), s, page_no, true, mvr::kPageTypeTableBlob);
      ++figures_.blob_pages;
    }
  }

  mvr::DatabaseCatalog& catalog_;
  const mvr::TableListEntry& entry_;
  mvr::TMVRDiskTable& table_;
  TableFigures figures_;
};

int RunVerify(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser(PasswordOptions(), {});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  std::unique_ptr<mvr::DatabaseCatalog> catalog = OpenCatalogReadOnly(parser.Positionals()[0], parser, io);
  TableFigures total;
  const std::vector<mvr::TableListEntry> tables = catalog->Tables().Entries();
  for (const mvr::TableListEntry& entry : tables) {
    TableFigures figures;
    try {
      mvr::TMVRDiskTable table(catalog->PageManager(), entry, kSession, false);
      figures = TableVerifier(*catalog, entry, table).Run();
    } catch (const std::exception& error) {
      io.err << "Table '" << entry.name << "' is damaged: " << error.what() << "\n";
      return kExitFailure;
    }
    io.out << "Table " << entry.name << ": " << figures.records << " records on " << figures.record_pages
           << " record pages, " << figures.blobs << " BLOB values (" << figures.blob_bytes << " bytes), "
           << figures.blob_pages << " small BLOB pages\n";
    total.records += figures.records;
    total.record_pages += figures.record_pages;
    total.blobs += figures.blobs;
    total.blob_bytes += figures.blob_bytes;
  }
  io.out << "Sound: " << tables.size() << " tables, " << total.records << " records, " << total.blobs
         << " BLOB values, "
         << (catalog->PageManager().IsEncrypted() ? "page checksums checked" : "not encrypted") << "\n";
  return kExitOk;
}

}  // namespace

Command MakeVerifyCommand() {
  return {"verify", "check every table, record page and BLOB of a database file",
          std::string(kUsage) + kPasswordHelp, RunVerify};
}

}  // namespace mvrdb

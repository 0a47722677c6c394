// mvrdb info FILE [--json]: the header, geometry and table list of a database
// file, read on the read road (the file is opened read-only and not changed).
#include <charconv>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "engine/common/mvr_exception.h"
#include "engine/core/code_page.h"
#include "engine/crypto/cipher.h"
#include "engine/disk/database_catalog.h"
#include "platform/display_text.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/catalog_open.h"
#include "tools/mvrdb/json_text.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

const char kUsage[] =
    "Usage: mvrdb info FILE [--json] [--encoding NAME] [password options]\n\n"
    "Shows where the database starts in FILE, its format version, page geometry,\n"
    "page counts, state, encryption and its tables (name, ID, start pages).\n"
    "A file shorter than its pages is reported as truncated (exit status 1).\n\n"
    "  --json               one JSON object instead of text\n";

// Without a precision argument to_chars writes the shortest text that reads back to the same
// double, so 4.1 prints as 4.1 and not as a long binary approximation. It adds no closing zero,
// hence the end pointer. JSON has no NaN or infinity, so these become null, and the text report
// shows the same word.
std::string ShortestDouble(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text == "nan" || text == "inf" || text == "-inf" || text == "-nan") return "null";
  return text;
}

// A value that is neither known state is not an error here; both reports print the number itself,
// so it is not lost behind "unknown".
std::string StateText(std::uint8_t state) {
  if (state == mvr::kStateConsistent) return "consistent";
  if (state == mvr::kStateCommitting) return "commit interrupted";
  return "unknown";
}

// The file against the size its header's TotalPageCount asks for.
struct FileSizes {
  // Both sizes are in bytes. SizesOf fills them by position, so the order of these two fields
  // matters.
  std::int64_t actual;
  std::int64_t expected;
  // Only a shorter file counts: 8192 bytes against an expected 12288 is truncated, while a file
  // longer than expected is not.
  bool Truncated() const { return actual < expected; }
};

FileSizes SizesOf(mvr::TMVRDiskPageManager& pm) { return {pm.File().GetSize(), pm.ExpectedFileSize()}; }

// The State line of the text report and the message on stderr share this wording.
std::string TruncationText(const FileSizes& sizes) {
  return "file truncated: " + std::to_string(sizes.actual) + " bytes, expected " +
         std::to_string(sizes.expected);
}

void PrintText(mvr::DatabaseCatalog& catalog, const std::string& file, const FileSizes& sizes,
               const mvr::TMVRCodePage& code_page, std::ostream& out) {
  mvr::TMVRDiskPageManager& pm = catalog.PageManager();
  const mvr::TMVRDatabaseHeader& h = pm.Header();
  out << "File:               " << platform::EscapeForDisplay(file) << "\n"
      << "Signature offset:   " << pm.BaseOffset() << "\n"
      << "Version:            " << ShortestDouble(h.version) << "\n"
      << "Page size:          " << h.page_size << "\n"
      << "Extent page count:  " << h.extent_page_count << "\n"
      << "Total page count:   " << h.total_page_count << "\n"
      << "Last used page:     " << h.last_used_page_no << "\n"
      << "Commit count:       " << h.commit_count << "\n"
      << "State:              " << int(h.state) << " (" << StateText(h.state)
      << (sizes.Truncated() ? "; " + TruncationText(sizes) : std::string()) << ")\n"
      << "File size:          " << sizes.actual << " bytes"
      << (sizes.Truncated() ? " (truncated)" : std::string()) << "\n";
  if (pm.IsEncrypted()) {
    std::uint8_t id = pm.CryptHeader().cipher_id;
    std::string_view name = mvr::CipherName(id);
    out << "Encryption:         cipher " << int(id) << " (" << (name.empty() ? "no transformation" : name)
        << ")\n";
  } else {
    out << "Encryption:         none\n";
  }
  out << "Next object ID:     " << pm.StoredNextObjectID() << "\n"
      << "Max connections:    " << catalog.Sessions().Connections() << "\n"
      << "Tables:             " << catalog.Tables().Entries().size() << "\n";
  for (const auto& table : catalog.Tables().Entries()) {
    out << "  " << NameForDisplay(table.name, code_page) << "  id " << table.table_id << ", metadata page "
        << table.metadata_start_page_no << ", state page " << table.state_start_page_no << ", locks page "
        << table.locks_start_page_no << "\n";
  }
}

void PrintJson(mvr::DatabaseCatalog& catalog, const FileSizes& sizes, const mvr::TMVRCodePage& code_page,
               std::ostream& out) {
  mvr::TMVRDiskPageManager& pm = catalog.PageManager();
  const mvr::TMVRDatabaseHeader& h = pm.Header();
  std::uint8_t cipher_id = pm.IsEncrypted() ? pm.CryptHeader().cipher_id : 0;
  std::string_view cipher_name = pm.IsEncrypted() ? mvr::CipherName(cipher_id) : std::string_view{};
  out << "{\"base_offset\": " << pm.BaseOffset() << ", \"version\": " << ShortestDouble(h.version)
      << ", \"page_size\": " << h.page_size << ", \"extent_page_count\": " << h.extent_page_count
      << ", \"total_page_count\": " << h.total_page_count
      << ", \"last_used_page_no\": " << h.last_used_page_no << ", \"commit_count\": " << h.commit_count
      << ", \"state\": " << int(h.state) << ", \"encrypted\": " << int(h.encrypted)
      << ", \"cipher_id\": " << int(cipher_id) << ", \"cipher_name\": "
      << (cipher_name.empty() ? std::string("null") : JsonString(std::string(cipher_name)))
      << ", \"next_object_id\": " << pm.StoredNextObjectID()
      << ", \"max_connections\": " << catalog.Sessions().Connections()
      << ", \"truncated\": " << (sizes.Truncated() ? "true" : "false") << ", \"tables\": [";
  bool first = true;
  for (const auto& table : catalog.Tables().Entries()) {
    out << (first ? "" : ", ") << "{\"name\": " << TextJson(table.name, code_page)
        << ", \"table_id\": " << table.table_id
        << ", \"metadata_start_page\": " << table.metadata_start_page_no
        << ", \"state_start_page\": " << table.state_start_page_no
        << ", \"locks_start_page\": " << table.locks_start_page_no << "}";
    first = false;
  }
  out << "]}\n";
}

int RunInfo(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert(kEncodingOption);
  ArgParser parser(values, {"--json"});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const std::string& file = parser.Positionals()[0];
  std::unique_ptr<mvr::DatabaseCatalog> catalog = OpenCatalogReadOnly(parser, file, io);
  const FileSizes sizes = SizesOf(catalog->PageManager());
  if (parser.Has("--json")) {
    PrintJson(*catalog, sizes, code_page, io.out);
  } else {
    PrintText(*catalog, file, sizes, code_page, io.out);
  }
  if (!sizes.Truncated()) return kExitOk;
  // A damaged file: the report above, the damage on stderr, exit status 1.
  io.err << "mvrdb info: " << file << ": " << TruncationText(sizes) << "\n";
  return kExitFailure;
}

}  // namespace

Command MakeInfoCommand() {
  return {"info", "show the header, geometry and tables of a database file",
          std::string(kUsage) + kPasswordHelp + kEncodingHelp, RunInfo};
}

}  // namespace mvrdb

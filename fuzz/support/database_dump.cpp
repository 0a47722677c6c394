/*
 * Turns a database file into text that can be compared, using the engine for table names and
 * in-process mvrdb commands for the rest. DatabaseContent joins the dumps in list order, adds the
 * integrity report and then shortens error lines. The commands take the password from the
 * environment, so ExportSeedPassword must run first.
 */
#include "fuzz/support/database_dump.h"

#include <sstream>

#include "engine/disk/database_catalog.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/integrity_check.h"
#include "platform/exception.h"
#include "tools/mvrdb/command.h"

namespace mvr_fuzz {
namespace {

// An engine error's message names what it met (a page type read, a size);
// content comparisons keep only its native code.
std::string KeepErrorCodes(const std::string& text) {
  static const std::string kMarker = "Native error: ";
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(kMarker);
    // A line "x Native error: 123" becomes "error 123"; lines without the marker stay whole.
    kept += (at == std::string::npos ? line : "error " + line.substr(at + kMarker.size())) + "\n";
  }
  return kept;
}

}  // namespace

std::vector<std::string> TableNames(const std::string& path) {
  std::vector<std::string> names;
  // A file that fails to open yields no names, so callers loop over nothing.
  try {
    mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword{kSeedPassword, 0}, true);
    catalog.Tables().ListTables(names);
  } catch (const platform::Exception&) {
  }
  return names;
}

std::string DumpTable(const std::string& path, const std::string& table) {
  std::istringstream in;
  std::ostringstream out, err;
  mvrdb::CommandIo io{in, out, err, false};
  // The exit status is dropped; a failure shows only in the text.
  mvrdb::RunMvrdb({"dump", path, table, "--password-env", kPasswordVariable}, io);
  return out.str() + err.str();
}

std::string DatabaseContent(const std::string& path) {
  std::string content;
  for (const std::string& table : TableNames(path)) content += table + ":\n" + DumpTable(path, table);
  return KeepErrorCodes(content + CheckIntegrity(path).text);
}

}  // namespace mvr_fuzz

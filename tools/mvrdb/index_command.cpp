// mvrdb index add FILE TABLE NAME --fields "a;b DESC" [--unique]
//   [--case-insensitive FIELD]...
// mvrdb index drop FILE TABLE NAME
// Adds an index to a table (its tree filled from the records) or drops one
// with its tree, on the storage road, in one commit: a failure leaves the
// file as it was. The table's write lock is held throughout (table_write.h).
#include <algorithm>
#include <cctype>
#include <ostream>
#include <sstream>

#include "engine/core/code_page.h"
#include "engine/disk/disk_table.h"
#include "tools/mvrdb/catalog_open.h"
#include "tools/mvrdb/delayed_progress.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_write.h"

namespace mvrdb {
namespace {

const char kUsage[] =
    "Usage: mvrdb index add FILE TABLE NAME --fields \"a;b DESC\" [--unique]\n"
    "                 [--case-insensitive FIELD]... [--collation LOCALE]\n"
    "                 [--encoding NAME] [password options]\n"
    "       mvrdb index drop FILE TABLE NAME [--encoding NAME] [password options]\n\n"
    "add: makes index NAME of TABLE over the fields listed in --fields (separated\n"
    "by ';', each optionally followed by ASC or DESC) and fills it from the\n"
    "table's records. drop: removes index NAME and frees its pages. Either is one\n"
    "commit; a failure (a duplicate key of a unique index, a name taken or\n"
    "missing) leaves FILE as it was. A build that runs over a second shows its\n"
    "progress on a terminal.\n\n"
    "  --fields LIST            the index columns, in order (add)\n"
    "  --unique                 refuse a second record with the same key (add)\n"
    "  --case-insensitive FIELD compare that column ignoring case; repeatable (add)\n"
    "  --collation LOCALE       text order of the keys (ICU locale, default en-US, as\n"
    "                           dump reads with) (add)\n";

std::string Trimmed(std::string_view text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> FieldNames(const mvr::TMVRDiskTable& table) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < table.FieldDefs().Count(); ++i)
    names.push_back(table.FieldDefs().Field(i).Name());
  return names;
}

std::vector<std::string> IndexNames(const mvr::TMVRDiskTable& table) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < table.IndexDefs().Count(); ++i)
    names.push_back(table.IndexDefs().GetIndexDef(i).Name());
  return names;
}

// The table's own spelling of a typed field name; a field the table lacks
// keeps the typed name.
std::string FieldName(const std::string& typed, const mvr::TMVRDiskTable& table,
                      const mvr::TMVRCodePage& code_page) {
  const std::string name =
      MatchStoredName(StoredName(typed, "field", code_page), FieldNames(table), code_page);
  const mvr::TMVRFieldDef* field = table.FieldDefs().FindField(name);
  return field != nullptr ? field->Name() : name;
}

// The columns of --fields; a field the table lacks keeps its name, and the
// engine reports it missing.
std::vector<mvr::TMVRIndexColumn> ParseColumns(const std::string& list, const mvr::TMVRDiskTable& table,
                                               const mvr::TMVRCodePage& code_page) {
  std::vector<mvr::TMVRIndexColumn> columns;
  std::stringstream stream(list);
  std::string item;
  while (std::getline(stream, item, ';')) {
    std::string text = Trimmed(item);
    if (text.empty()) throw UsageError("--fields: an empty column in \"" + list + "\"");
    mvr::TMVRIndexColumn column;
    const auto space = text.find_last_of(" \t");
    if (space != std::string::npos) {
      const std::string direction = Upper(Trimmed(text.substr(space + 1)));
      if (direction == "DESC" || direction == "ASC") {
        column.Descending = direction == "DESC";
        text = Trimmed(text.substr(0, space));
      }
    }
    column.FieldName = FieldName(text, table, code_page);
    columns.push_back(column);
  }
  if (columns.empty()) throw UsageError("--fields names no column");
  return columns;
}

void MarkCaseInsensitive(std::vector<mvr::TMVRIndexColumn>& columns, const std::vector<std::string>& fields,
                         const mvr::TMVRDiskTable& table, const mvr::TMVRCodePage& code_page) {
  for (const std::string& typed : fields) {
    const std::string name = FieldName(typed, table, code_page);
    bool found = false;
    for (auto& column : columns) {
      if (column.FieldName != name) continue;
      column.CaseInsensitive = true;
      found = true;
    }
    if (!found) throw UsageError("--case-insensitive " + typed + ": not a column of --fields");
  }
}

// The table to change, locked for writing, its keys in `collation`.
std::unique_ptr<TableForWriting> OpenTable(mvr::DatabaseCatalog& catalog, const std::string& typed,
                                           const mvr::TMVRCodePage& code_page,
                                           const mvr::TMVRTextCollation& collation) {
  std::vector<std::string> tables;
  catalog.Tables().ListTables(tables);
  const std::string name = MatchStoredName(StoredName(typed, "table", code_page), tables, code_page);
  auto table = std::make_unique<TableForWriting>(catalog, name, collation);
  table->Table().SetNameCodePage(code_page);  // field and index names read as the typed ones
  return table;
}

int RunAdd(const ArgParser& parser, CommandIo& io) {
  const auto& positionals = parser.Positionals();
  if (!parser.Has("--fields")) throw UsageError("index add needs --fields");
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const std::string name = StoredName(positionals[3], "index", code_page);
  if (Trimmed(name).empty()) throw UsageError("an index needs a name");
  auto catalog = OpenCatalogForWriting(parser, positionals[1], io);
  auto locked = OpenTable(*catalog, positionals[2], code_page, CollationOption(parser, code_page));
  mvr::TMVRDiskTable& table = locked->Table();
  mvr::TMVRIndexDef definition;
  definition.SetName(name);
  definition.Unique = parser.Has("--unique");
  std::vector<mvr::TMVRIndexColumn> columns = ParseColumns(*parser.Value("--fields"), table, code_page);
  MarkCaseInsensitive(columns, parser.Values("--case-insensitive"), table, code_page);
  definition.SetColumnCount(static_cast<std::int32_t>(columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i)
    definition.Columns(static_cast<std::int32_t>(i)) = columns[i];
  DelayedProgress progress(io, table.RecordManager().RecordCount(), "records", io.progress_delay);
  try {
    table.AddIndex(locked->Session(), definition, [&](std::int64_t added) { progress.Update(added, added); });
  } catch (...) {
    progress.Finish();
    throw;
  }
  progress.Finish();
  io.out << "added index " << NameForDisplay(name, code_page) << " to "
         << NameForDisplay(table.Name(), code_page) << " (" << table.RecordManager().RecordCount()
         << " records)\n";
  return kExitOk;
}

int RunDrop(const ArgParser& parser, CommandIo& io) {
  const auto& positionals = parser.Positionals();
  if (parser.Has("--fields") || parser.Has("--unique") || parser.Has("--case-insensitive") ||
      parser.Has("--collation")) {
    throw UsageError("index drop takes no column options");
  }
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  auto catalog = OpenCatalogForWriting(parser, positionals[1], io);
  // The keys of the remaining indexes are not written; the collation is the
  // readers' all the same.
  auto locked = OpenTable(*catalog, positionals[2], code_page, CollationOption(parser, code_page));
  mvr::TMVRDiskTable& table = locked->Table();
  std::string name =
      MatchStoredName(StoredName(positionals[3], "index", code_page), IndexNames(table), code_page);
  if (const auto* index = table.IndexDefs().FindByName(name)) name = index->Name();
  table.DropIndex(locked->Session(), name);
  io.out << "dropped index " << NameForDisplay(name, code_page) << " of "
         << NameForDisplay(table.Name(), code_page) << "\n";
  return kExitOk;
}

int RunIndex(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--fields", "--case-insensitive", kCollationOption, kEncodingOption});
  ArgParser parser(values, {"--unique"});
  parser.Parse(args);
  parser.RequirePositionals(4, 4);
  const std::string& action = parser.Positionals()[0];
  if (action == "add") return RunAdd(parser, io);
  if (action == "drop") return RunDrop(parser, io);
  throw UsageError("unknown index action '" + action + "' (add or drop)");
}

}  // namespace

Command MakeIndexCommand() {
  return {"index", "add or drop an index of a table", std::string(kUsage) + kPasswordHelp + kEncodingHelp,
          RunIndex};
}

}  // namespace mvrdb

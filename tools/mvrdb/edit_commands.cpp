// mvrdb delete / update: change the records of a table that a filter
// expression selects. The table is walked once in natural order to find the
// records, then every change is made in one commit at the end; any failure
// rolls the whole session back, so the file keeps all changes or none, and
// the commit state of the header is only ever written by that one commit.
// The table's write lock is held from before the walk until after the
// commit (table_write.h).
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/code_page.h"
#include "engine/core/filter/field_value.h"
#include "engine/core/filter/filter_literal.h"
#include "engine/core/filter/filter_parser.h"
#include "engine/core/filter/filter_syntax_error.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/catalog_open.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_write.h"
#include "tools/mvrdb/text_encoder.h"

namespace mvrdb {
namespace {

const char kFilterHelp[] =
    "EXPR is a filter expression: a field compared with a literal by =, <>, <,\n"
    "<=, >, >=, IS NULL, IS NOT NULL or LIKE (% any run of characters, _ one),\n"
    "joined by AND, OR, NOT and parentheses. Literals: numbers, 'text' ('' for\n"
    "a quote), NULL, TRUE, FALSE; dates and times as dump prints them\n"
    "('2024-01-31', '12:30:00', '2024-01-31 12:30:00'). Field names ignore\n"
    "case; a name with blanks goes in double quotes. A comparison with NULL is\n"
    "never true: use IS NULL.\n\n";

// Follows directly on either usage text. kUpdateUsage ends with its --set line, so these lines
// continue one option list; kDeleteUsage ends with a blank line and the list starts here.
const char kEditOptions[] =
    "  --where EXPR         the records to change (required)\n"
    "  --collation LOCALE   text order of comparisons and of the index keys\n"
    "                       written (ICU locale, default en-US, as dump and\n"
    "                       verify read with)\n";

const char kDeleteUsage[] =
    "Usage: mvrdb delete FILE TABLE --where EXPR [--encoding NAME]\n"
    "                    [--collation LOCALE] [password options]\n\n"
    "Deletes the records of TABLE for which EXPR is true and prints how many\n"
    "were deleted. All of them go in one commit at the end; when anything\n"
    "fails, FILE is left as it was.\n\n";

const char kUpdateUsage[] =
    "Usage: mvrdb update FILE TABLE --set FIELD=VALUE [--set FIELD=VALUE]...\n"
    "                    --where EXPR [--encoding NAME] [--collation LOCALE]\n"
    "                    [password options]\n\n"
    "Sets FIELD to VALUE in every record of TABLE for which EXPR is true and\n"
    "prints how many records were changed. VALUE is a literal of the filter\n"
    "language (a number, 'text', NULL, TRUE, FALSE). All changes go in one\n"
    "commit at the end; when anything fails, FILE is left as it was.\n\n"
    "  --set FIELD=VALUE    a field and its new value; repeat for more fields\n";

// One --set: the field and its value made fit for it.
struct Assignment {
  std::int32_t field_no = -1;
  mvr::TMVRFieldValue value;
  // Place of the literal in the text after the '=', handed on to WriteFieldValue.
  std::int32_t position = 1;
};

// Takes every "--set X" / "--set=X" out of `args` (the parser keeps one
// value per option).
std::vector<std::string> TakeSets(std::vector<std::string>& args) {
  std::vector<std::string> sets;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--set") {
      if (i + 1 >= args.size()) throw UsageError("--set needs FIELD=VALUE");
      sets.push_back(args[++i]);
    } else if (args[i].rfind("--set=", 0) == 0) {
      sets.push_back(args[i].substr(6));
    } else {
      rest.push_back(args[i]);
    }
  }
  // The caller's list loses the --set arguments, because the option set given to the parser in
  // RunEdit does not contain --set.
  args = std::move(rest);
  return sets;
}

Assignment ParseAssignment(const std::string& text, const mvr::TMVRFieldDefs& fields,
                           const mvr::TMVRCodePage& code_page, const mvr::TMVRNarrowTextEncoder& encode) {
  // The first '=' splits, so the value may hold more of them: Note='a=b' gives the name Note and
  // the literal 'a=b'. An empty name is refused along with a missing '='.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0)
    throw UsageError("--set needs FIELD=VALUE, not '" + text + "'");
  std::string name = text.substr(0, equals);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // Quotes come off after the trailing blanks, so `"Unit Price" =5` gives Unit Price. The size
  // test keeps a lone quote from counting as both ends.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  Assignment assignment;
  assignment.field_no = mvr::FindFilterField(fields, StoredName(name, "field", code_page), &code_page);
  if (assignment.field_no < 0) throw UsageError("--set: no field '" + name + "' in the table");
  const mvr::TMVRFieldDef& field = fields.Field(assignment.field_no);
  if (!mvr::IsComparableField(field)) throw UsageError("--set: field '" + name + "' takes no literal value");
  // A syntax error from parsing or converting becomes a usage error quoting the whole --set, which
  // tells several of them apart; other exceptions pass through.
  try {
    const mvr::TMVRFilterLiteral literal = mvr::ParseFilterLiteral(text.substr(equals + 1));
    assignment.value = mvr::ToFieldValue(field, literal, encode);
    assignment.position = literal.position;
  } catch (const mvr::EMVRFilterSyntaxError& error) {
    throw UsageError("--set " + text + ": " + error.what());
  }
  return assignment;
}

// Gathers IDs only and finishes before the first change, so deletes and updates cannot shift the
// records under a running walk. Memory grows by one ID per match, not by record size.
std::vector<mvr::TMVRRecordID> SelectRecords(mvr::TMVRDiskTable& table, std::int32_t session,
                                             const mvr::TMVRFilterExpression& where) {
  std::vector<mvr::TMVRRecordID> selected;
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  mvr::TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  for (table.GetRecord(session, request); request.Result == mvr::TMVRGetResult::kDelivered;
       table.GetRecord(session, request)) {
    if (where.Matches(record)) selected.push_back(request.RecordID);
    // Frees what the buffer holds for this record, matched or not, before the next GetRecord fills
    // it again.
    table.ReleaseRecordBuffer(record);
  }
  return selected;
}

// Serves both commands; `update` picks the change made to each record. Arguments are checked
// first, so a missing option fails before the file is opened. Then the table is opened for
// writing, the filter and the values are parsed against its fields, the records are selected, and
// only then does the commit start.
int RunEdit(std::vector<std::string> args, CommandIo& io, bool update) {
  // Must run before parser.Parse, since it removes the --set arguments from `args`. For delete
  // they stay in and meet a parser that does not list them.
  const std::vector<std::string> sets = update ? TakeSets(args) : std::vector<std::string>{};
  std::set<std::string> values = PasswordOptions();
  values.insert({"--where", kEncodingOption, kCollationOption});
  ArgParser parser(values, {});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const std::optional<std::string> where_text = parser.Value("--where");
  if (!where_text) throw UsageError("--where EXPR is required");
  if (update && sets.empty()) throw UsageError("update needs at least one --set FIELD=VALUE");
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const mvr::TMVRNarrowTextEncoder encode = MakeTextEncoder(code_page);
  // One collation for the comparisons and for the keys the changes write.
  const mvr::TMVRTextCollation& collation = CollationOption(parser, code_page);
  const std::string typed_table = StoredName(parser.Positionals()[1], "table", code_page);

  auto catalog = OpenCatalogForWriting(parser, parser.Positionals()[0], io);
  std::vector<std::string> names;
  for (const auto& entry : catalog->Tables().Entries()) names.push_back(entry.name);
  // Declared after `catalog`, so it is destroyed first, while the catalog it was built on still
  // exists.
  TableForWriting table(*catalog, MatchStoredName(typed_table, names, code_page), collation);
  const std::int32_t session = table.Session();
  const mvr::TMVRFieldDefs& fields = table->FieldDefs();
  // Needs the open table, because names are resolved against its field definitions. A faulty
  // expression throws here, before a record is read.
  const mvr::TMVRFilterExpression where =
      mvr::ParseFilter(*where_text, fields, collation, encode, &code_page);
  // All values are converted ahead of the walk, so a bad second --set stops the command before the
  // first is written anywhere.
  std::vector<Assignment> assignments;
  for (const std::string& set : sets) assignments.push_back(ParseAssignment(set, fields, code_page, encode));

  const std::vector<mvr::TMVRRecordID> selected = SelectRecords(table.Table(), session, where);
  std::vector<std::uint8_t> record = table->NewRecordBuffer();
  // Nothing selected: no commit, the file stays as it is.
  if (!selected.empty())
    table->WriteInOneCommit(session, [&] {
      for (const mvr::TMVRRecordID& id : selected) {
        if (!update) {
          table->DeleteRecord(session, id);
          continue;
        }
        mvr::TMVRGetRecordRequest request;
        // Reads the record at `id` itself instead of moving on from it; a fresh request each time
        // carries no position over from the previous record.
        request.GetMode = mvr::TMVRGetMode::kCurrent;
        request.Bof = false;
        request.RecordID = id;
        request.RecordBuffer = record;
        // UpdateRecord takes a whole record, so the stored one is read first and fields without a
        // --set keep their values.
        table->GetRecord(session, request);
        if (request.Result != mvr::TMVRGetResult::kDelivered) {
          // Throwing instead of skipping the record keeps the printed count equal to the number of
          // records changed.
          throw mvr::EMVRException(20170, "Cannot retrieve record for update");
        }
        // Written in command-line order, so --set Qty=1 --set Qty=2 leaves 2.
        for (const Assignment& a : assignments) {
          mvr::WriteFieldValue(fields.Field(a.field_no), a.field_no, record, a.value, a.position);
        }
        table->UpdateRecord(session, id, record);
        table->ReleaseRecordBuffer(record);
      }
    });
  // Reached after the commit, or with nothing selected, when it prints "0 records". The count is
  // of selected records, so one that already held the new values is included.
  io.out << selected.size() << (selected.size() == 1 ? " record " : " records ")
         << (update ? "updated\n" : "deleted\n");
  return kExitOk;
}

}  // namespace

Command MakeDeleteCommand() {
  return {"delete", "delete the records a filter expression selects",
          std::string(kDeleteUsage) + kEditOptions + "\n" + kFilterHelp + kPasswordHelp + kEncodingHelp,
          [](const std::vector<std::string>& args, CommandIo& io) { return RunEdit(args, io, false); }};
}

Command MakeUpdateCommand() {
  return {"update", "set fields of the records a filter expression selects",
          std::string(kUpdateUsage) + kEditOptions + "\n" + kFilterHelp + kPasswordHelp + kEncodingHelp,
          [](const std::vector<std::string>& args, CommandIo& io) { return RunEdit(args, io, true); }};
}

}  // namespace mvrdb

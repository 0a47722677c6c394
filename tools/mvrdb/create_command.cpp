// mvrdb create FILE --schema SCHEMA.json: a new database file with the
// tables of a schema in the form `schema --json` prints. The file is built
// beside its name and takes it only when complete, so a failure leaves no
// file (or, with --force, the one that was there).
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "engine/common/mvr_exception.h"
#include "engine/core/code_page.h"
#include "engine/crypto/cipher.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/replacement_file.h"
#include "platform/secret_environment.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/schema_json.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

// A schema is a few kilobytes; this only bounds a wrong file given by mistake.
constexpr std::streamoff kMaxSchemaBytes = 64 << 20;
// The largest value a std::uint16_t holds, so the cast of the page size in RunCreate cannot cut
// off bits.
constexpr std::int32_t kMaxPageSize = 65535;

const char kUsage[] =
    "Usage: mvrdb create FILE --schema SCHEMA.json [--page-size N]\n"
    "                    [--cipher NAME|ID | --plain] [--force] [--encoding NAME]\n"
    "                    [password options]\n\n"
    "Creates the database FILE with the tables of SCHEMA.json: a JSON array of\n"
    "tables (or one table) in the form `mvrdb schema FILE TABLE --json` prints,\n"
    "with their fields, indexes and constraints. Object IDs, table IDs, root\n"
    "pages and depths in it are ignored. Default values, AUTOINC settings and\n"
    "CHECK constraints are not part of that form and are not made.\n\n"
    "The file is written beside FILE and takes its name only when complete: a\n"
    "failure leaves nothing behind. An existing FILE is never replaced without\n"
    "--force.\n\n"
    "  --schema F           the table definitions (required)\n"
    "  --page-size N        bytes per page, 512 to 65535 (default 4096)\n"
    "  --cipher NAME|ID     one of the eight ciphers, 0..7 or its name (see\n"
    "                       `mvrdb cipher --help`; default Rijndael_256); the\n"
    "                       new password is asked for twice\n"
    "  --plain              no encryption (no password is asked for)\n"
    "  --force              replace an existing FILE\n";

std::string ReadSchema(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open the schema '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Cannot read the schema '" + path + "'");
  // The size is known only once the whole text is in memory. An empty file makes the insertion
  // above fail, so tellp gives -1, the limit is passed and an empty string goes to the JSON
  // reader.
  if (static_cast<std::streamoff>(text.tellp()) > kMaxSchemaBytes) {
    throw std::runtime_error("The schema '" + path + "' is larger than " + std::to_string(kMaxSchemaBytes) +
                             " bytes");
  }
  return text.str();
}

// Takes a number only if the whole text is digits and below 8. Anything else, such as "9" or "3x",
// goes on to the name lookup, whose result must again lie in 0..7.
std::uint8_t CipherIdOf(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size() && value < 8)
    return static_cast<std::uint8_t>(value);
  const int by_name = mvr::CipherIdFromName(text);
  if (by_name < 0 || by_name > 7) {
    throw UsageError("--cipher needs a cipher id 0..7 or a cipher name, not '" + text + "'");
  }
  return static_cast<std::uint8_t>(by_name);
}

// The password of the new file: none with --plain, else a new one by the
// rule of password_source.h for --cipher (default Rijndael_256), as pack.
mvr::TMVRPassword NewFilePassword(const ArgParser& parser, CommandIo& io) {
  // Contradictory options are refused here, before any password is asked for. The default-made
  // password has an empty text, which RunCreate takes as the mark of an unencrypted file.
  if (parser.Has("--plain")) {
    if (parser.Has("--cipher")) throw UsageError("--plain and --cipher exclude each other");
    if (HasPasswordSource(parser)) throw UsageError("--plain takes no password");
    return {};
  }
  const std::uint8_t id = CipherIdOf(parser.Value("--cipher").value_or("Rijndael_256"));
  mvr::TMVRPassword password{ReadNewPassword(parser, io), id};
  // An empty text must not come back from this branch: RunCreate would treat the file as a plain
  // one and give it mode 0644.
  if (password.text.empty()) {
    throw std::runtime_error("An empty password is refused; use --plain for an unencrypted file");
  }
  return password;
}

// Wipes the password text when the command ends, whichever way.
struct PasswordWipe {
  // A reference, so the caller's own string is wiped and not a copy; the password must outlive
  // this object.
  mvr::TMVRPassword& password;
  ~PasswordWipe() { platform::WipeString(password.text); }
};

int RunCreate(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--schema", "--page-size", "--cipher", kEncodingOption});
  ArgParser parser(values, {"--plain", "--force"});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  const std::string& file = parser.Positionals()[0];
  const std::optional<std::string> schema_path = parser.Value("--schema");
  if (!schema_path) throw UsageError("--schema SCHEMA.json is required");
  // IntValue has already checked the range, so the narrowing cast keeps the value.
  const auto page_size =
      static_cast<std::uint16_t>(parser.IntValue("--page-size", 4096, mvr::kMinimumPageSize, kMaxPageSize));
  // Nothing is asked or written before the schema reads.
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const std::vector<TableDefinition> tables = TablesFromSchemaJson(ReadSchema(*schema_path), code_page);
  // RequireReplaceable stands first in the condition, so it runs with --force too. The check comes
  // before the password question, so nobody types a new password for a file that will be refused.
  if (mvr::ReplacementFile::RequireReplaceable(file) && !parser.Has("--force")) {
    throw std::runtime_error("'" + file + "' exists; give --force to replace it");
  }
  mvr::TMVRPassword password = NewFilePassword(parser, io);
  // Declared right after the password, so it is destroyed just before it, on a normal return and
  // on an exception alike.
  PasswordWipe wipe{password};

  // An encrypted file is made readable and writable for its owner alone (0600); a plain one may be
  // read by others (0644).
  mvr::ReplacementFile target(file, {password.text.empty() ? mode_t{0644} : mode_t{0600}, true});
  mvr::DatabaseCreateOptions options;
  options.page_size = page_size;
  options.in_empty_file = true;
  // The database is created first and then opened by the catalog below, both under the
  // replacement's path and with the same password. `file` keeps its old content during this work.
  mvr::DatabaseCatalog::CreateDatabase(target.ContentPath(), password, options);
  {
    // The inner block destroys the catalog before Commit, so it is no longer working on the file
    // when that takes its final name.
    mvr::DatabaseCatalog catalog(target.ContentPath(), password, false);
    for (const TableDefinition& table : tables) {
      // Tables are made in schema order. If one fails, the exception leaves the function before
      // Commit, so a file with part of the tables does not take the name.
      mvr::TMVRDiskTable::Create(catalog, table.name, table.metadata->Fields, table.metadata->Constraints,
                                 table.metadata->Indexes, 0);
    }
  }
  // The last step that can change `file`. The message comes after it, so "created" is not printed
  // for a commit that raised an error.
  target.Commit();
  io.out << "created " << file << " with " << tables.size()
         << (tables.size() == 1 ? " table\n" : " tables\n");
  return kExitOk;
}

}  // namespace

// The help text is joined from this command's usage and the shared password and encoding sections.
// Wrapping kUsage in std::string makes the first + a string concatenation.
Command MakeCreateCommand() {
  return {"create", "create a database file with the tables of a schema",
          std::string(kUsage) + kPasswordHelp + kEncodingHelp, RunCreate};
}

}  // namespace mvrdb

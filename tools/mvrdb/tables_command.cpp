// mvrdb tables FILE: the names of a database's tables, one per line, in the
// table list's order (the bytes as stored).
#include <ostream>

#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_source.h"

namespace mvrdb {
namespace {

const char kUsage[] =
    "Usage: mvrdb tables FILE [password options]\n\n"
    "Lists the tables of the database in FILE, one name per line, in the order\n"
    "they were created.\n\n";

int RunTables(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser(PasswordOptions(), {});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  std::unique_ptr<DatabaseSource> database = OpenDatabaseSource(parser.Positionals()[0], parser, io);
  for (const std::string& name : database->TableNames()) io.out << name << "\n";
  return kExitOk;
}

}  // namespace

Command MakeTablesCommand() {
  return {"tables", "list the tables of a database file", std::string(kUsage) + kPasswordHelp, RunTables};
}

}  // namespace mvrdb

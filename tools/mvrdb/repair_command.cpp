// mvrdb repair FILE [--force]: rebuilds a database file that was not closed
// cleanly or is of the old format, as the database component does when its
// repair question is answered Yes. The command itself is the Yes. A clean
// file of the current version is left alone unless --force.
#include <memory>
#include <ostream>

#include "engine/components/database.h"
#include "tools/mvrdb/engine_session.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

const char kUsage[] =
    "Usage: mvrdb repair FILE [--force] [password options]\n\n"
    "Rebuilds FILE into FILE.tmp with the same password, cipher, page size,\n"
    "extent page count and connection limit, copies every table, and only then\n"
    "replaces FILE. A failed repair leaves FILE as it was.\n\n"
    "  --force              rebuild even a cleanly closed file\n";

int RunRepair(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  ArgParser parser(values, {"--force"});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  const std::string& file = parser.Positionals()[0];

  EngineForCommand engine(io);
  auto database = std::make_unique<mvr::TMVRDatabase>(nullptr);
  database->SetName("mvrdb");
  database->SetDatabaseName("mvrdb_repair");
  database->SetDatabaseFileName(file);
  database->SetExclusive(true);
  ApplyPasswordOptions(*database, parser, io);
  // The command itself is the Yes to the repair, also when the password
  // options made the component silent.
  database->SetSilentMode(false);
  bool repaired = false;
  database->OnNeedRepair = [](mvr::TMVRDatabase&, bool& do_repair) { do_repair = true; };
  database->BeforeRepair = [&](mvr::TMVRDatabase&) { repaired = true; };
  ProgressBar progress(io, 100, 0);
  database->OnRepairProgress = [&](mvr::TMVRDatabase&, double percent, bool&) {
    progress.Update(static_cast<std::int64_t>(percent));
  };
  database->Open();
  if (!repaired && parser.Has("--force")) {
    database->Close();
    database->RepairDatabase();
    repaired = true;
    database->Open();
  }
  progress.Finish();
  database->Close();
  io.out << (repaired ? "repaired " : "nothing to repair: ") << file << "\n";
  return kExitOk;
}

}  // namespace

Command MakeRepairCommand() {
  return {"repair", "rebuild a database file that was not closed cleanly", kUsage, RunRepair};
}

}  // namespace mvrdb

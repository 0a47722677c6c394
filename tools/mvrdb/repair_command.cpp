// mvrdb repair FILE [--force] [--salvage]: rebuilds a database file that was
// not closed cleanly or is of the old format, as the database component does
// when its repair question is answered Yes. The command itself is the Yes. A
// clean file of the current version is left alone unless --force.
#include <exception>
#include <memory>
#include <ostream>

#include "engine/common/mvr_exception.h"
#include "engine/components/database.h"
#include "engine/core/code_page.h"
#include "engine/core/index/locale_collation.h"
#include "engine/disk/replacement_file.h"
#include "engine/local/table_copy.h"
#include "platform/display_text.h"
#include "tools/mvrdb/engine_session.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_write.h"  // kCollationOption

namespace mvrdb {
namespace {

constexpr std::int32_t kRepairFailed = 20238;

const char kUsage[] =
    "Usage: mvrdb repair FILE [--force] [--salvage] [--collation LOCALE]\n"
    "                    [--encoding NAME] [password options]\n\n"
    "Rebuilds FILE beside it with the same password, cipher, page size, extent\n"
    "page count and connection limit, copies every table, and only then\n"
    "replaces FILE. A record that cannot be read ends the repair with its\n"
    "error; a failed or interrupted repair leaves FILE as it was.\n\n"
    "  --force              rebuild even a cleanly closed file\n"
    "  --salvage            rebuild (as --force) with every record that can be\n"
    "                       read; print what each table lost, exit 1 if any\n"
    "  --collation LOCALE   text order the index trees are rebuilt in (ICU\n"
    "                       locale, default en-US, as dump and verify read with)\n";

// The table copy of the rebuild for the command's lifetime: the whole copy,
// or the salvage copy. The component reports every failure of the rebuild as
// 20238; the copy keeps its own error so that the command can report it.
class RepairCopy {
 public:
  explicit RepairCopy(bool salvage)
      : previous_(mvr::TMVRDatabase::SetTableCopier(
            [this, salvage](mvr::TMVRDatabase& source, const std::string& target,
                            const std::function<bool(double)>& progress) {
              try {
                Copy(source, target, progress, salvage);
              } catch (...) {
                error_ = std::current_exception();
                throw;
              }
            })) {}
  ~RepairCopy() { mvr::TMVRDatabase::SetTableCopier(std::move(previous_)); }
  RepairCopy(const RepairCopy&) = delete;
  RepairCopy& operator=(const RepairCopy&) = delete;

  // Runs `repair`; a failed copy raises the copy's own error.
  template <typename F>
  void Run(F&& repair) {
    try {
      repair();
    } catch (const mvr::EMVRException& error) {
      if (error.NativeError() == kRepairFailed && error_) std::rethrow_exception(error_);
      throw;
    }
  }
  const std::vector<mvr::TableSalvage>& Salvaged() const { return salvaged_; }

 private:
  void Copy(mvr::TMVRDatabase& source, const std::string& target, const std::function<bool(double)>& progress,
            bool salvage) {
    const mvr::TMVRPassword password(source.Password(), source.CipherId());
    // The trees are rebuilt in the order the file is read with.
    const mvr::TMVRTextCollation& collation =
        mvr::TMVRLocaleCollation::ForLocale(source.Collation(), source.CodePage());
    if (salvage) {
      salvaged_ = mvr::SalvageTables(source.DatabaseFileName(), target, password, progress, &collation);
    } else {
      mvr::CopyTables(source.DatabaseFileName(), target, password, progress, &collation);
    }
  }

  mvr::TMVRDatabase::TableCopier previous_;
  std::exception_ptr error_;
  std::vector<mvr::TableSalvage> salvaged_;
};

// What the salvage copy could not copy.
struct SalvageLoss {
  std::int64_t records = 0;
  std::int64_t tables = 0;  // tables that could not be opened at all
};

// An engine message about a table: UTF-8 as it is, else text of the file's
// code page (it names the table); escaped for the terminal either way.
std::string MessageForDisplay(std::string_view message, const mvr::TMVRCodePage& code_page) {
  if (platform::IsUtf8(message)) return platform::EscapeForDisplay(message);
  return NameForDisplay(message, code_page);
}

// One line per table.
SalvageLoss ReportSalvage(const std::vector<mvr::TableSalvage>& tables, const mvr::TMVRCodePage& code_page,
                          std::ostream& out) {
  SalvageLoss loss;
  for (const auto& table : tables) {
    const std::string name = NameForDisplay(table.table, code_page);
    if (!table.unreadable.empty()) {
      out << name << ": cannot be read, not copied: " << MessageForDisplay(table.unreadable, code_page)
          << "\n";
      ++loss.tables;
      continue;
    }
    out << name << ": " << table.copied << " records copied, " << table.lost << " could not be read\n";
    loss.records += table.lost;
  }
  return loss;
}

int RunRepair(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({kEncodingOption, kCollationOption});
  ArgParser parser(values, {"--force", "--salvage"});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const std::string& file = parser.Positionals()[0];
  const bool salvage = parser.Has("--salvage");
  // A FILE that is a link, a device or a folder is not replaced by a rebuild.
  mvr::ReplacementFile::RequireReplaceable(file);

  EngineForCommand engine(io);
  auto database = std::make_unique<mvr::TMVRDatabase>(nullptr);
  database->SetName("mvrdb");
  database->SetDatabaseName("mvrdb_repair");
  database->SetDatabaseFileName(file);
  database->SetExclusive(true);
  database->SetCollation(parser.Value(kCollationOption).value_or(mvr::TMVRLocaleCollation::kDefaultLocale));
  database->SetCodePage(code_page.Name());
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
  RepairCopy copy(salvage);
  copy.Run([&] {
    database->Open();
    if (!repaired && (parser.Has("--force") || salvage)) {
      database->Close();
      database->RepairDatabase();
      repaired = true;
      database->Open();
    }
  });
  progress.Finish();
  database->Close();
  const SalvageLoss loss = ReportSalvage(copy.Salvaged(), code_page, io.out);
  io.out << (repaired ? "repaired " : "nothing to repair: ") << platform::EscapeForDisplay(file) << "\n";
  if (loss.records == 0 && loss.tables == 0) return kExitOk;
  io.err << "The repair could not copy " << loss.records << " records";
  if (loss.tables > 0) io.err << " and " << loss.tables << " tables";
  io.err << "; they are not in the rebuilt file\n";
  return kExitFailure;
}

}  // namespace

Command MakeRepairCommand() {
  return {"repair", "rebuild a database file that was not closed cleanly",
          std::string(kUsage) + kPasswordHelp + kEncodingHelp, RunRepair};
}

}  // namespace mvrdb

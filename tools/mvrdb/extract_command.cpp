// mvrdb extract FILE TABLE FIELD [--record N] -o OUT: copies one BLOB value
// out of a database the way the player reads its movie: a database
// component, the table, the field looked up by name and a read stream from
// CreateBlobStream. Read BLOBs stay in memory (DisableTempFiles), so the
// value reaches the disk only as OUT.
#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/code_page.h"
#include "engine/disk/replacement_file.h"
#include "platform/format.h"
#include "tools/mvrdb/compression_io.h"
#include "tools/mvrdb/engine_session.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

const char kUsage[] =
    "Usage: mvrdb extract FILE TABLE FIELD [--record N] [--threads N] -o OUT\n"
    "                     [--encoding NAME] [password options]\n\n"
    "Writes the BLOB value of FIELD in record N (counted from 1 in the table's\n"
    "natural order; default 1) of TABLE to OUT. A null or empty value gives an\n"
    "empty OUT, owner-only readable. OUT takes its place only when complete: an\n"
    "interrupted extract leaves the old OUT. An OUT that is not a regular file,\n"
    "or is FILE itself, is refused.\n\n"
    "  --record N           the record, 1 or more\n"
    "  -o, --output OUT     the file to write; - for standard output\n"
    "  --threads N          threads that decode BLOB blocks, 1 to 16 (default: one\n"
    "                       per processor, at most 16)\n";

// Large reads: a compressed value decodes the whole blocks of one read in parallel.

constexpr std::int32_t kChunk = 16 << 20;

int RunExtract(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--record", "--output", kThreadsOption, kEncodingOption});
  ArgParser parser(values, {}, {{"-o", "--output"}});
  parser.Parse(args);
  parser.RequirePositionals(3, 3);
  const long long record = parser.IntValue("--record", 1, 1, 0x7FFFFFFF);
  std::optional<std::string> output = parser.Value("--output");
  if (!output || output->empty()) throw UsageError("-o OUT is required");
  const std::string& file = parser.Positionals()[0];
  const std::string& table_name = parser.Positionals()[1];
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const std::string stored_table = StoredName(table_name, "table", code_page);
  const std::string stored_field = StoredName(parser.Positionals()[2], "field", code_page);

  // The target is checked before a password is asked for.
  std::unique_ptr<mvr::ReplacementFile> target;
  if (*output != "-") {
    target = std::make_unique<mvr::ReplacementFile>(*output, mvr::ReplacementFile::Options{.mode = 0600});
    target->RefuseInput(file);
  }

  EngineForCommand engine(io);
  DecoderThreadsForCommand threads(parser);
  auto database = std::make_unique<mvr::TMVRDatabase>(nullptr);
  database->SetName("mvrdb");
  database->SetDatabaseName("mvrdb_extract");
  database->SetDatabaseFileName(file);
  database->SetReadOnly(true);
  database->SetDisableTempFiles(true);
  database->SetCodePage(code_page.Name());
  ApplyPasswordOptions(*database, parser, io);
  database->Open();
  const std::string table_to_open = MatchTableName(*database, stored_table, code_page);
  auto table = std::make_unique<mvr::TMVRTable>(nullptr);
  table->SetName(table_to_open);
  table->SetDatabaseName("mvrdb_extract");
  table->SetTableName(table_to_open);
  table->SetReadOnly(true);
  table->Open();
  long long position = 1;
  while (position < record && !table->Eof()) {
    table->Next();
    if (!table->Eof()) ++position;
  }
  if (table->IsEmpty() || position < record) {
    throw std::runtime_error(
        platform::Format("Record %d does not exist: table '%s' has %d records",
                         {record, table_name, static_cast<long long>(table->RecordCount())}));
  }
  std::vector<std::string> fields;
  for (std::int32_t i = 0; i < table->Fields().Count(); ++i)
    fields.push_back(table->Fields().Items(i).FieldName());
  platform::TField& field = table->FieldByName(MatchStoredName(stored_field, fields, code_page));
  std::unique_ptr<platform::TStream> blob = table->CreateBlobStream(field, platform::TBlobStreamMode::bmRead);
  const std::int64_t size = blob->Size();
  ProgressBar progress(io, size);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kChunk)));
  std::int64_t done = 0;
  while (done < size) {
    std::int32_t n = blob->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (n <= 0) {
      throw std::runtime_error(platform::Format("BLOB ended after %d of %d bytes", {done, size}));
    }
    if (target) {
      target->Write(buffer.data(), static_cast<std::size_t>(n));
    } else {
      WriteBytes(io.out, buffer.data(), static_cast<std::size_t>(n));
    }
    done += n;
    progress.Update(done);
  }
  progress.Finish();
  blob.reset();
  table->Close();
  database->Close();
  if (target) target->Commit();
  return kExitOk;
}

}  // namespace

Command MakeExtractCommand() {
  return {"extract", "copy a BLOB value out of a table through the database components",
          std::string(kUsage) + kPasswordHelp + kEncodingHelp, RunExtract};
}

}  // namespace mvrdb

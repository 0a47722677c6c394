// mvrdb repair --force over a database file made of the input bytes.
// Oracle: repair exits 0 only with every record of the source: each table's
// dump before the repair (the records the damaged file still delivers) must
// appear whole in the dump of the repaired file (an empty BLOB value and NULL
// count as the same), and the repaired file must pass the integrity check. A
// failed repair leaves the file as it was.
// Seeds: fuzz/corpus/databases/.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/support/database_dump.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/integrity_check.h"
#include "tools/mvrdb/command.h"

namespace {

struct ToolRun {
  int status;
  std::string out;
};

ToolRun RunTool(std::vector<std::string> args) {
  args.insert(args.end(), {"--password-env", mvr_fuzz::kPasswordVariable});
  std::istringstream in;
  std::ostringstream out, err;
  mvrdb::CommandIo io{in, out, err, false};
  const int status = mvrdb::RunMvrdb(args, io);
  return {status, out.str() + err.str()};
}

// An empty BLOB value is stored as NULL, so a copy of a value that damage
// left empty but not NULL is NULL; both count as the same record.
void EmptyBlobAsNull(std::string& line) {
  static const std::string kEmpty =
      "{\"size\": 0, \"sha256\": \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}";
  for (std::size_t at = line.find(kEmpty); at != std::string::npos; at = line.find(kEmpty, at)) {
    line.replace(at, kEmpty.size(), "null");
  }
}

// The record lines of a dump.
std::multiset<std::string> Lines(const std::string& text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() != '{') continue;
    EmptyBlobAsNull(line);
    lines.insert(line);
  }
  return lines;
}

bool Contains(const std::multiset<std::string>& all, const std::multiset<std::string>& part) {
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "repair finding: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mvr_fuzz::ExportSeedPassword();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = mvr_fuzz::ScratchPath("repair_fuzz");
  mvr_fuzz::WriteFileBytes(path, data, size);
  const std::vector<std::string> tables = mvr_fuzz::TableNames(path);
  std::vector<std::multiset<std::string>> records;
  for (const std::string& table : tables) records.push_back(Lines(mvr_fuzz::DumpTable(path, table)));

  const ToolRun repair = RunTool({"repair", path, "--force"});
  if (repair.status != mvrdb::kExitOk) {
    const std::vector<std::uint8_t> after = mvr_fuzz::ReadFileBytes(path);
    if (after.size() != size || (size > 0 && !std::equal(after.begin(), after.end(), data)))
      Finding("a failed repair changed the file", repair.out);
  } else {
    const mvr_fuzz::IntegrityReport check = mvr_fuzz::CheckIntegrity(path);
    if (!check.sound) Finding("the repaired file fails the integrity check", check.text);
    for (std::size_t t = 0; t < tables.size(); ++t) {
      if (!Contains(Lines(mvr_fuzz::DumpTable(path, tables[t])), records[t]))
        Finding("repair lost records of a table", tables[t]);
    }
  }
  mvr_fuzz::RemoveScratch(path);
  return 0;
}

/*
 * Judges a series of table writes by comparing the file before and after each one. For each step
 * the file is read into memory, the write runs, and after a failed write the file is read again
 * and compared with that snapshot. The steps share one path, so each starts from what the previous
 * one left. A broken rule ends in Finding, which prints the details and aborts the process.
 */
#include "fuzz/support/write_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fuzz/support/database_dump.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/integrity_check.h"
#include "platform/exception.h"

namespace mvr_fuzz {
namespace {

[[noreturn]] void Finding(const char* target, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s finding: %s\n%s\n", target, what, detail.c_str());
  std::abort();
}

// The content of both versions, read at the same path so that messages
// compare equal. The file is left as `after`.
bool ContentChanged(const std::string& path, const std::vector<std::uint8_t>& before,
                    const std::vector<std::uint8_t>& after) {
  const std::string after_content = DatabaseContent(path);
  WriteFileBytes(path, before.data(), before.size());
  const std::string before_content = DatabaseContent(path);
  WriteFileBytes(path, after.data(), after.size());
  return after_content != before_content;
}

}  // namespace

bool FindRecord(mvr::TMVRDiskTable& table, std::span<std::uint8_t> record, int skip, mvr::TMVRRecordID& id) {
  mvr::TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  for (int n = 0; n <= skip; ++n) {
    table.GetRecord(0, request);
    if (request.Result != mvr::TMVRGetResult::kDelivered) return false;
    // Only records that are passed over are released here. With skip 1 the first record is
    // released and the second stays in `record`, leaving its release to the caller.
    if (n < skip) table.ReleaseRecordBuffer(record);
  }
  id = request.RecordID;
  return true;
}

bool RunTableWrite(const std::string& path, const TableWrite& write, std::string& error) {
  try {
    mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword{kSeedPassword, 0}, false);
    std::vector<std::string> names;
    catalog.Tables().ListTables(names);
    // An empty table list returns false with `error` left as it was, and CheckWrites then holds
    // the step to the rules of a failed write.
    if (names.empty()) return false;
    // Locals are destroyed in reverse order, so the table goes before the catalog, and both are
    // gone before the caller reads the file again.
    auto table = mvr::TMVRDiskTable::Open(catalog, names.front(), 0);
    write(catalog, *table);
    return true;
  } catch (const platform::Exception& e) {
    error = e.what();
    return false;
  }
}

std::string Difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  // Counts differences within the common length only; a longer tail shows in the sizes. For
  // {1,2,3} and {1,9,3,4} the text gives size 3 -> 4, first change at 1, 1 bytes changed.
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) count += a[i] != b[i];
  return "size " + std::to_string(a.size()) + " -> " + std::to_string(b.size()) + ", first change at " +
         std::to_string(first) + ", " + std::to_string(count) + " bytes changed";
}

void CheckWrites(const char* target, const std::string& path, std::span<const WriteStep> steps, bool trace) {
  const IntegrityReport before = CheckIntegrity(path);
  if (trace) std::fprintf(stderr, "sound before: %d\n", before.sound ? 1 : 0);
  bool any_written = false;
  for (const WriteStep& step : steps) {
    const std::vector<std::uint8_t> snapshot = ReadFileBytes(path);
    std::string error;
    const bool written = RunTableWrite(path, step.write, error);
    if (trace) std::fprintf(stderr, "%s: %s\n", step.name, written ? "done" : error.c_str());
    if (written) {
      any_written = true;
      continue;
    }
    const std::vector<std::uint8_t> after = ReadFileBytes(path);
    // Unequal bytes settle a byte-exact step at once. The other steps need both contents read,
    // which rewrites the file on the way.
    if (after != snapshot && (step.byte_exact || ContentChanged(path, snapshot, after))) {
      // Both versions stay for a look at the change.
      WriteFileBytes(path + ".before", snapshot.data(), snapshot.size());
      WriteFileBytes(path + ".after", after.data(), after.size());
      Finding(target,
              step.byte_exact ? "a failed write changed the file" : "a failed write changed the content of the file",
              std::string(step.name) + ": " + error + "\n" + Difference(snapshot, after) + "\nfiles: " + path +
                  ".before, .after");
    }
  }
  if (before.sound && any_written) {
    const IntegrityReport after = CheckIntegrity(path);
    if (!after.sound) Finding(target, "a sound file fails the integrity check after writes", after.text);
  }
}

}  // namespace mvr_fuzz

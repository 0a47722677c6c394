// TMVRIntegrityChecker: page accounting of an open database file. It walks
// every structure of the file and records which pages each one owns: the
// free-space maps, the system directory, the table list, the active sessions
// file, and per table its locks, metadata and state files, its record page
// index with the record pages it lists, its BLOB page index with the shared
// BLOB pages, the pages of its large BLOB values (found through the records)
// and the trees of its record indexes. It then checks that each page is owned
// at most once and carries the type and owner table its structure expects,
// that the free-space maps mark every owned page used, that no used page lies
// beyond LastUsedPageNo, and that TotalPageCount and the file size agree.
// Used pages that nothing owns are leaked: a warning, not damage.
//
// Each record index is also checked against its table's records
// (TMVRRecordIndexCheck: tree shape, links, separators, entry order in the
// given text collation, one entry with the right key per record); an order
// that only another collation explains is a warning.
//
// Nothing read from the file is trusted: every walk is bounded by the page
// count, a page is claimed once (so chains and trees cannot loop), and an
// error inside one structure becomes a finding that ends the walk of that
// structure only. Each page is read about once: tree, chain and map pages
// whole, record and large BLOB data pages by their 40-byte header.
//
// Read only; the page manager must be open and outlive the checker. Not
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvr {

class TMVRDiskPageManager;
class TMVRTextCollation;

struct TMVRIntegrityFinding {
  enum class Severity { kDamage, kWarning };

  Severity severity = Severity::kDamage;
  std::int64_t page_no = -1;  // -1 when no single page is concerned
  std::string structure;      // e.g. "table 'people' state file"
  std::int32_t code = 0;      // native error code
  std::string text;           // the message, ending in " - Native error: NNNNN"
};

struct TMVRIntegrityReport {
  // The findings in the order found, at most the limit given to the checker.
  std::vector<TMVRIntegrityFinding> findings;
  // Every finding counted, also those beyond the limit.
  std::int64_t damage_count = 0;
  std::int64_t warning_count = 0;
  std::int64_t total_pages = 0;   // TotalPageCount
  std::int64_t used_pages = 0;    // marked used in the free-space maps
  std::int64_t owned_pages = 0;   // claimed by a structure (map pages included)
  std::int64_t leaked_pages = 0;  // used, owned by nothing
  std::int32_t table_count = 0;

  bool Damaged() const noexcept { return damage_count > 0; }
  // Appends a finding (counted; kept while below `limit`).
  void Add(TMVRIntegrityFinding finding, std::size_t limit);
};

class TMVRIntegrityChecker {
 public:
  // `max_findings` bounds the findings kept in the report (all are counted).
  // `collation` orders the text of index keys (none: the en-US locale); it
  // must outlive the checker.
  explicit TMVRIntegrityChecker(TMVRDiskPageManager& page_manager, std::size_t max_findings = 100,
                                const TMVRTextCollation* collation = nullptr);

  // Walks the whole file once. Damage raises nothing: every error of a
  // reader, the file's own read errors included, becomes a finding.
  TMVRIntegrityReport Check();
  // The same, appending to `report` (findings found before stay first).
  void Check(TMVRIntegrityReport& report);

 private:
  TMVRDiskPageManager& page_manager_;
  std::size_t max_findings_;
  const TMVRTextCollation& collation_;
};

}  // namespace mvr

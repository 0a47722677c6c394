// CopyTables: the table copy of a database rebuild (repair, conversion).
// Every table of the source file is created in the target file with the
// same definitions and receives every record in natural order, BLOB values
// included. The target must exist and hold no tables; the source is opened
// read-only and not changed. SalvageTables is the copy of what can be read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/disk/database_header.h"

namespace mvr {

class TMVRTextCollation;

// `progress` gets 0..100 and answers whether to go on; false stops the copy
// with 20238. The storage's errors pass through (a damaged source, a table
// the target cannot take).
// A record that cannot be read (also a walk that ends before the table
// does: 20292) ends the copy with its error. The target's index trees are
// built in `collation` (which must outlive the call), the text order the
// file is read with; none: the engine's default (TMVRDiskTable).
void CopyTables(const std::string& source_file, const std::string& target_file, const TMVRPassword& password,
                const std::function<bool(double percent)>& progress,
                const TMVRTextCollation* collation = nullptr);

// What the salvage copy made of one table.
struct TableSalvage {
  std::string table;
  std::int64_t copied = 0;
  // Records the page index lists, or the stored record count names beyond
  // those, that could not be read or written.
  std::int64_t lost = 0;
  // Not empty when the table itself cannot be opened: its error message.
  std::string unreadable;
};

// Copies every record that can be read, walking the pages the record page
// index lists, so that a damaged page or BLOB value costs only the records on
// it (a record the target refuses counts as lost too); the stored record
// count bounds nothing. Errors of opening the files and
// of the table list pass through.
std::vector<TableSalvage> SalvageTables(const std::string& source_file, const std::string& target_file,
                                        const TMVRPassword& password,
                                        const std::function<bool(double percent)>& progress,
                                        const TMVRTextCollation* collation = nullptr);

}  // namespace mvr

// The oracle of the write fuzz targets: each write runs as its own open,
// write and close of the file at `path` (made of the input bytes). A write
// either fails with an engine error and changes nothing, or it succeeds;
// when the file was sound before the first write and any write succeeded,
// the integrity check must still find it sound. Anything else is a finding
// (reported on stderr, then abort).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"

namespace mvr_fuzz {

using TableWrite = std::function<void(mvr::DatabaseCatalog&, mvr::TMVRDiskTable&)>;

struct WriteStep {
  const char* name;
  TableWrite write;
  // A failed write must leave every byte; otherwise only the content (what
  // the tables deliver, what the integrity check reports) must stay.
  bool byte_exact = true;
};

// The record `skip` records into natural order of `table` (into `record`,
// its ID in `id`); false when the table has fewer.
bool FindRecord(mvr::TMVRDiskTable& table, std::span<std::uint8_t> record, int skip, mvr::TMVRRecordID& id);

// Opens the file for writing and runs `write` on its first table; true when
// it succeeded, false when it raised an engine error (its message in `error`).
bool RunTableWrite(const std::string& path, const TableWrite& write, std::string& error);

// Where two versions of the file part, for a finding's message.
std::string Difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// Runs the steps in order against the oracle above. `target` names the
// findings; with `trace` each step's outcome goes to stderr.
void CheckWrites(const char* target, const std::string& path, std::span<const WriteStep> steps, bool trace);

}  // namespace mvr_fuzz

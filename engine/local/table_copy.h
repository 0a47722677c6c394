// CopyTables: the table copy of a database rebuild (repair, conversion).
// Every table of the source file is created in the target file with the
// same definitions and receives every record in natural order, BLOB values
// included. The target must exist and hold no tables; the source is opened
// read-only and not changed.
#pragma once

#include <functional>
#include <string>

#include "engine/disk/database_header.h"

namespace mvr {

// `progress` gets 0..100 and answers whether to go on; false stops the copy
// with 20238. The storage's errors pass through (a damaged source, a table
// the target cannot take).
void CopyTables(const std::string& source_file, const std::string& target_file, const TMVRPassword& password,
                const std::function<bool(double percent)>& progress);

}  // namespace mvr

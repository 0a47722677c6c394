// The records of a database file as text, for oracles that compare a file
// before and after an operation: `mvrdb dump` of each table (one JSON line
// per record, BLOB values as size and digest), run in-process with the seed
// password.
#pragma once

#include <string>
#include <vector>

namespace mvr_fuzz {

// The tables of the file; none when its table list does not load.
std::vector<std::string> TableNames(const std::string& path);
// What dump printed (on failure, what it printed up to the failure and the error).
std::string DumpTable(const std::string& path, const std::string& table);
// Every table's name and dump, then the integrity check's report; of an
// engine error only its native code.
std::string DatabaseContent(const std::string& path);

}  // namespace mvr_fuzz

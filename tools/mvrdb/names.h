// Names of tables, fields and indexes between the command line and the file.
// The engine stores them in its single-byte code page, ISO-8859-1; terminals
// and command lines speak UTF-8. Names are shown converted (and escaped, for
// the bytes no screen should receive) and names typed are converted back, so
// a name that `mvrdb tables` prints can be pasted into another command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mvr {
class TMVRDatabase;
}

namespace mvrdb {

// `typed`, a name from the command line, in the engine's code page. Raises
// UsageError naming `what` ("table", "field") when `typed` is not UTF-8 or
// holds a character the code page cannot hold.
std::string StoredName(std::string_view typed, std::string_view what);

// The name to open for `name` (in the code page) among the `stored` names.
// `name` itself when the engine's own lookup, which ignores the case of the
// ASCII letters only, finds one of them; otherwise the first stored name equal
// to it ignoring the case of every letter of the code page (É and é), as the
// engine compares names inside table definitions; otherwise `name`, which the
// engine then reports missing with its own code.
std::string MatchStoredName(const std::string& name, const std::vector<std::string>& stored);

// MatchStoredName over the tables of the open `database`.
std::string MatchTableName(mvr::TMVRDatabase& database, const std::string& name);

// A stored name for a screen: UTF-8, its control bytes as \xNN.
std::string NameForDisplay(std::string_view stored);

}  // namespace mvrdb

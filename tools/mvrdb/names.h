// Names of tables, fields and indexes between the command line and the file.
// The file stores them in the code page of the machine that wrote it, which
// --encoding names (default ISO-8859-1); terminals and command lines speak
// UTF-8. Names are shown converted (and escaped, for the bytes no screen
// should receive) and names typed are converted back, so a name that
// `mvrdb tables` prints can be pasted into another command given the same
// --encoding.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mvr {
class TMVRCodePage;
class TMVRDatabase;
}  // namespace mvr

namespace mvrdb {

class ArgParser;

inline constexpr const char* kEncodingOption = "--encoding";
inline constexpr const char* kEncodingHelp =
    "\nText encoding:\n"
    "  --encoding NAME      code page of the file's single-byte text: names, text\n"
    "                       fields and the order of text index keys (ICU name,\n"
    "                       default ISO-8859-1; CP936 for files made on Chinese\n"
    "                       systems, windows-1252 for Western ones)\n";

// The code page --encoding names (default ISO-8859-1). Raises UsageError for
// a name that is unknown or whose units are not bytes (UTF-16, UTF-32).
const mvr::TMVRCodePage& EncodingOption(const ArgParser& parser);

// `typed`, a name from the command line, in `code_page`. Raises UsageError
// naming `what` ("table", "field") when `typed` is not UTF-8 or holds a
// character the code page cannot hold.
std::string StoredName(std::string_view typed, std::string_view what, const mvr::TMVRCodePage& code_page);

// The name to open for `name` (in the code page) among the `stored` names.
// `name` itself when the engine's own lookup, which ignores the case of the
// ASCII letters only, finds one of them; otherwise the first stored name equal
// to it with every character of the code page case folded (É and é), as the
// engine compares names inside table definitions; otherwise `name`, which the
// engine then reports missing with its own code.
std::string MatchStoredName(const std::string& name, const std::vector<std::string>& stored,
                            const mvr::TMVRCodePage& code_page);

// MatchStoredName over the tables of the open `database`.
std::string MatchTableName(mvr::TMVRDatabase& database, const std::string& name,
                           const mvr::TMVRCodePage& code_page);

// A stored name for a screen: UTF-8; the bytes of a character no screen
// should receive (controls, direction marks) and undecodable bytes as \xNN.
std::string NameForDisplay(std::string_view stored, const mvr::TMVRCodePage& code_page);

// Stored text as a JSON string (UTF-8; undecodable bytes as U+FFFD).
std::string TextJson(std::string_view stored, const mvr::TMVRCodePage& code_page);

}  // namespace mvrdb

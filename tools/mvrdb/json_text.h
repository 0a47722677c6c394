// JSON text helpers shared by the mvrdb subcommands that print JSON.
#pragma once

#include <string>
#include <string_view>

namespace mvrdb {

// `utf8` as a quoted JSON string that is valid UTF-8 and safe on a terminal:
// quotes, backslashes, control characters (C0, DEL, C1) and the invisible
// characters that reorder text escaped as \uXXXX; a byte that is not UTF-8
// becomes \ufffd; every other character passes through.
std::string JsonString(std::string_view utf8);

}  // namespace mvrdb

// JSON text helpers shared by the mvrdb subcommands that print JSON.
#pragma once

#include <string>
#include <string_view>

namespace mvrdb {

// `utf8` as a quoted JSON string: quotes, backslashes and control characters
// escaped, every other byte passed through (the text must already be UTF-8).
std::string JsonString(std::string_view utf8);

// Single-byte ISO-8859-1 text (how names are stored) as UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

}  // namespace mvrdb

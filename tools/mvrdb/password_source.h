// Where mvrdb takes a password from: --password-env VAR, --password-file FILE
// (refused when anyone but its owner may read or write it) or, on a terminal,
// a prompt without echo. Never from the command line itself. Without a
// terminal and without those options the password is empty.
#pragma once

#include <set>
#include <string>

#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {

// The options every password-taking subcommand accepts.
std::set<std::string> PasswordOptions();
inline constexpr const char* kPasswordHelp =
    "  --password-env VAR   take the password from environment variable VAR\n"
    "  --password-file FILE take the password from FILE (mode 0600 or stricter;\n"
    "                       one trailing newline is dropped)\n"
    "  Without either, a terminal prompts for it (no echo); otherwise it is empty.\n";

// The password as its bytes. Raises UsageError when both options are given and
// std::runtime_error for an unset variable or an unusable file; `prompt` is
// shown on the terminal.
std::string ReadPassword(const ArgParser& args, CommandIo& io, const std::string& prompt = "Password: ");

// Reads a line from the controlling terminal without echo; false on end of input.
bool PromptNoEcho(const std::string& prompt, std::string& line);

}  // namespace mvrdb

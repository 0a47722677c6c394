// Where mvrdb takes a password from, and the one rule by which every command
// asks for it. Never from the command line itself.
//
// - --password-env VAR or --password-file FILE (refused when anyone but its
//   owner may read or write it) give the password; it has one try.
// - Otherwise, on a terminal, the console prompt of the database components
//   asks ("Database authentication", "Password: ", no echo). A file is first
//   tried without a password (a plain file opens so); each rejected password
//   is answered with "Incorrect password, try again." up to
//   kPasswordAttempts typed passwords. Ctrl-C, Ctrl-D or end of input at the
//   prompt raise PasswordCancelled.
// - Otherwise there is no password, and a command that needs one raises
//   NoPasswordGiven.
// A new password is asked for twice and must match.
#pragma once

#include <set>
#include <stdexcept>
#include <string>

#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {

inline constexpr int kPasswordAttempts = 3;

// A password is needed and neither a source nor a terminal gives one.
class NoPasswordGiven : public std::runtime_error {
 public:
  NoPasswordGiven();
};

// The user cancelled the prompt.
class PasswordCancelled : public std::runtime_error {
 public:
  PasswordCancelled();
};

// The options every password-taking subcommand accepts.
std::set<std::string> PasswordOptions();
inline constexpr const char* kPasswordHelp =
    "  --password-env VAR   take the password from environment variable VAR\n"
    "  --password-file FILE take the password from FILE (mode 0600 or stricter;\n"
    "                       one trailing newline is dropped)\n"
    "  Without either, a terminal prompts for it (no echo); without a terminal a\n"
    "  command that needs a password refuses to run.\n";

// Whether --password-env or --password-file is given.
bool HasPasswordSource(const ArgParser& args);

// The password of --password-env or --password-file, as its bytes. Raises
// UsageError when both are given and std::runtime_error for an unset
// variable or an unusable file. With io.take_password_variables the variable
// leaves the environment once read.
std::string ReadGivenPassword(const ArgParser& args, CommandIo& io);

// A password that nothing can check (a key): the given one, else one prompt
// on the terminal. Raises NoPasswordGiven, PasswordCancelled and what
// ReadGivenPassword raises.
std::string ReadPassword(const ArgParser& args, CommandIo& io);

// A new password: the given one, else asked twice on the terminal until both
// answers match (at most kPasswordAttempts times, then std::runtime_error).
// Raises as ReadPassword.
std::string ReadNewPassword(const ArgParser& args, CommandIo& io);

// The passwords an open of an existing file tries in turn, by the rule above.
// `args` and `io` must outlive it.
class PasswordAttempts {
 public:
  PasswordAttempts(const ArgParser& args, CommandIo& io);
  PasswordAttempts(const PasswordAttempts&) = delete;
  PasswordAttempts& operator=(const PasswordAttempts&) = delete;

  // The password of the first try: the given one, else none.
  std::string First();
  // Called after `password` was rejected (30445); wipes it. True with the
  // next one in `password`, false when there is none left (the caller raises the
  // rejection). Raises NoPasswordGiven when no password could be given at
  // all, and PasswordCancelled.
  bool Next(std::string& password);

 private:
  const ArgParser& args_;
  CommandIo& io_;
  bool given_;
  int typed_ = 0;
};

}  // namespace mvrdb

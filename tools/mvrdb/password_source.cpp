/*
 * Obtains a password from an environment variable, an owner-only file or a terminal prompt without
 * echo. The public readers go to ReadGivenPassword when one of the two options is present and turn
 * to the prompt only if io.interactive is set. PasswordAttempts applies the same choice to opening
 * an existing file: First supplies the opening try, then Next is called after each rejection and
 * counts the typed passwords in typed_.
 */
#include "tools/mvrdb/password_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/components/console_dialogs.h"
#include "engine/components/dialogs.h"
#include "engine/components/terminal_prompt.h"
#include "platform/secret_environment.h"

namespace mvrdb {
namespace {

std::string VariableValue(const std::string& name, const CommandIo& io) {
  std::optional<std::string> value;
  if (io.take_password_variables) {
    value = platform::TakeEnvironmentVariable(name.c_str());
  } else if (const char* found = std::getenv(name.c_str())) {
    // A variable that is set but empty still counts as found and gives an empty password; only a
    // null result leaves the value unset.
    value = found;
  }
  if (!value) throw std::runtime_error("Environment variable " + name + " is not set");
  return std::move(*value);
}

// One password typed at the console prompt of the database components.
std::string PromptPassword() {
  std::string typed;
  if (!mvr::TMVRConsoleDialogs().ShowPasswordDialog({}, typed)) throw PasswordCancelled();
  return typed;
}

// The type, owner and mode are checked on the open descriptor, not on the path, so the file that
// passes is the one read even if the name is changed meanwhile. O_NOFOLLOW makes the open fail
// when the last path component is a symbolic link.
std::string ReadOwnerOnlyFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; it
  // is refused below as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("Cannot open password file '" + path + "': " + std::strerror(errno));
  struct stat info {};
  std::string text;
  bool ok = ::fstat(fd, &info) == 0;
  // The mask 077 covers all group and other bits: 0600 & 077 is 0 and passes, while 0640 & 077 is
  // 040 and is refused.
  if (!ok || !S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    throw std::runtime_error("Password file '" + path +
                             "' must be a regular file owned by you that others can neither read nor write");
  }
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file; a negative count is a read error and must not pass off a
      // partial text as the password.
      ok = ok && n == 0;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
    // Tested after the append, so exactly 65536 bytes are accepted and the text never grows beyond
    // 65536 + 4096.
    if (text.size() > 65536) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) throw std::runtime_error("Cannot read password file '" + path + "'");
  // Only one newline goes: "abc\n\n" keeps its first, and "abc\r\n" keeps the carriage return.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

NoPasswordGiven::NoPasswordGiven()
    : std::runtime_error(
          "No password was given: use --password-env VAR or --password-file FILE, or run on a terminal") {}

PasswordCancelled::PasswordCancelled() : std::runtime_error("Password entry cancelled") {}

std::set<std::string> PasswordOptions() { return {"--password-env", "--password-file"}; }

bool HasPasswordSource(const ArgParser& args) {
  return args.Has("--password-env") || args.Has("--password-file");
}

std::string ReadGivenPassword(const ArgParser& args, CommandIo& io) {
  if (args.Has("--password-env") && args.Has("--password-file")) {
    throw UsageError("give only one of --password-env and --password-file");
  }
  if (auto var = args.Value("--password-env")) return VariableValue(*var, io);
  if (auto file = args.Value("--password-file")) return ReadOwnerOnlyFile(*file);
  throw NoPasswordGiven();
}

std::string ReadPassword(const ArgParser& args, CommandIo& io) {
  if (HasPasswordSource(args)) return ReadGivenPassword(args, io);
  if (!io.interactive) throw NoPasswordGiven();
  return PromptPassword();
}

std::string ReadNewPassword(const ArgParser& args, CommandIo& io) {
  if (HasPasswordSource(args)) return ReadGivenPassword(args, io);
  mvr::TMVRTerminal terminal;
  if (!io.interactive || !terminal.Usable()) throw NoPasswordGiven();
  for (int attempt = 1;; ++attempt) {
    terminal.Write(std::string(mvr::kPasswordDialogCaption) + "\n");
    std::string first;
    std::string second;
    if (!terminal.ReadHiddenLine("New password: ", first)) throw PasswordCancelled();
    const bool repeated = terminal.ReadHiddenLine("Repeat the new password: ", second);
    const bool same = repeated && first == second;
    // The comparison is already held in `same`, so the second copy can be wiped before any return
    // or throw below.
    platform::WipeString(second);
    if (same) return first;
    platform::WipeString(first);
    if (!repeated) throw PasswordCancelled();
    // The last mismatch throws here, before the message that invites another try.
    if (attempt == kPasswordAttempts) throw std::runtime_error("The passwords did not match");
    terminal.Write("The passwords do not match, try again.\n");
  }
}

PasswordAttempts::PasswordAttempts(const ArgParser& args, CommandIo& io)
    : args_(args), io_(io), given_(HasPasswordSource(args)) {}

std::string PasswordAttempts::First() { return given_ ? ReadGivenPassword(args_, io_) : std::string(); }

// With a limit of 3 and no given password, the first call prompts without a message, the second
// and third announce the incorrect password first, and the fourth returns false.
bool PasswordAttempts::Next(std::string& password) {
  platform::WipeString(password);
  if (given_) return false;
  // Without a terminal the caller gets NoPasswordGiven instead of false, so the missing password
  // is reported rather than the rejection.
  if (!io_.interactive) throw NoPasswordGiven();
  if (typed_ == kPasswordAttempts) return false;
  if (typed_ > 0) mvr::TMVRTerminal().Write("Incorrect password, try again.\n");
  password = PromptPassword();
  ++typed_;
  return true;
}

}  // namespace mvrdb

#include "tools/mvrdb/password_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mvrdb {
namespace {

std::string ReadOwnerOnlyFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; it
  // is refused below as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("Cannot open password file '" + path + "': " + std::strerror(errno));
  struct stat info {};
  std::string text;
  bool ok = ::fstat(fd, &info) == 0;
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
      ok = ok && n == 0;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > 65536) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) throw std::runtime_error("Cannot read password file '" + path + "'");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::set<std::string> PasswordOptions() { return {"--password-env", "--password-file"}; }

bool PromptNoEcho(const std::string& prompt, std::string& line) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  termios saved{};
  bool have_termios = ::tcgetattr(fd, &saved) == 0;
  if (have_termios) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  line.clear();
  bool got_line = false;
  char c = 0;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n' || c == '\r') {
      got_line = true;
      break;
    }
    line.push_back(c);
  }
  if (have_termios) ::tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  return got_line;
}

std::string ReadPassword(const ArgParser& args, CommandIo& io, const std::string& prompt) {
  if (args.Has("--password-env") && args.Has("--password-file")) {
    throw UsageError("give only one of --password-env and --password-file");
  }
  if (auto var = args.Value("--password-env")) {
    const char* value = std::getenv(var->c_str());
    if (value == nullptr) throw std::runtime_error("Environment variable " + *var + " is not set");
    return value;
  }
  if (auto file = args.Value("--password-file")) return ReadOwnerOnlyFile(*file);
  std::string line;
  if (io.interactive && PromptNoEcho(prompt, line)) return line;
  return {};
}

}  // namespace mvrdb

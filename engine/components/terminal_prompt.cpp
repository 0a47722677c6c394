/*
 * Reads a visible or a hidden line from a terminal through file descriptors. A hidden read saves
 * the terminal settings, installs signal handlers, turns echo off, collects bytes one at a time
 * and undoes all of it when the RawMode scope ends. The saved settings and previous signal actions
 * sit in file-level variables because a signal handler gets no object to work on, so two hidden
 * reads must not overlap.
 */
#include "engine/components/terminal_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "engine/crypto/secure_wipe.h"

namespace mvr {
namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlD = 0x04;
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7F;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal settings a signal handler puts back; set only while a RawMode lives.
volatile sig_atomic_t g_raw_fd = -1;
termios g_saved_settings{};
struct sigaction g_previous_actions[std::size(kRestoringSignals)];
bool g_installed[std::size(kRestoringSignals)];

// sa_handler is meaningful only without SA_SIGINFO, so the flag is tested first.
bool Ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// The signal stays blocked while its own handler runs, so the raised one is delivered after the
// return, to the previous action reinstalled here.
void RestoreAndPassOn(int signal_number) {
  const int fd = g_raw_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved_settings);
  g_raw_fd = -1;
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    if (kRestoringSignals[i] == signal_number) ::sigaction(signal_number, &g_previous_actions[i], nullptr);
  }
  ::raise(signal_number);
}

// Echo, line editing and signal keys off while it lives, so that the secret
// is not shown and Ctrl-C reaches the prompt as a key. A terminating signal
// meanwhile restores the settings before it takes its course.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    // Saved before the handlers go in, since RestoreAndPassOn reads these settings as soon as
    // g_raw_fd is set.
    g_saved_settings = saved_;
    g_raw_fd = fd_;
    struct sigaction action {};
    action.sa_handler = RestoreAndPassOn;
    sigemptyset(&action.sa_mask);
    // A signal the process ignores stays ignored: it ends nothing.
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      ::sigaction(kRestoringSignals[i], nullptr, &g_previous_actions[i]);
      g_installed[i] = !Ignored(g_previous_actions[i]);
      if (g_installed[i]) ::sigaction(kRestoringSignals[i], &action, nullptr);
    }
    handlers_ = true;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
    // A read returns after one byte with no timeout, so keys arrive singly.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
  }
  // The settings go back while the handlers are still installed, so a signal arriving in between
  // still restores the terminal.
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    if (!handlers_) return;
    g_raw_fd = -1;
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      if (g_installed[i]) ::sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
    }
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  bool handlers_ = false;
};

}  // namespace

TMVRTerminal::TMVRTerminal() : TMVRTerminal(-1, -1) {}

// One negative descriptor replaces both: (5, -1) uses /dev/tty for reading and writing and leaves
// 5 alone. If the open fails, both become -1 and Usable() is false.
TMVRTerminal::TMVRTerminal(int input_fd, int output_fd) : in_(input_fd), out_(output_fd) {
  if (in_ < 0 || out_ < 0) {
    owned_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    in_ = out_ = owned_;
  }
}

TMVRTerminal::~TMVRTerminal() {
  if (owned_ >= 0) ::close(owned_);
}

// Loops over short writes and retries after an interrupt; any other failure drops the rest
// silently.
void TMVRTerminal::Write(std::string_view text) const {
  while (!text.empty()) {
    ssize_t n = ::write(out_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TMVRTerminal::ReadByte(char& byte) const {
  for (;;) {
    ssize_t n = ::read(in_, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool TMVRTerminal::ReadHiddenLine(std::string_view label, std::string& line) const {
  line.clear();
  if (!Usable()) return false;
  std::string typed;
  typed.reserve(256);  // no reallocation, which would leave a copy behind, for any usual length
  bool entered = false;
  {
    RawMode raw(in_);
    Write(label);
    char byte = 0;
    while (ReadByte(byte)) {
      if (byte == '\n' || byte == '\r') {
        entered = true;
        break;
      }
      if (byte == kCtrlC || byte == kCtrlD) break;
      if (byte == kBackspace || byte == kDelete) {
        if (!typed.empty()) {
          // The wipe at the end covers only size() bytes, so a deleted character is zeroed before
          // it leaves that range.
          typed.back() = '\0';
          typed.pop_back();
        }
        continue;
      }
      typed.push_back(byte);
    }
  }
  // Enter was not echoed, so the cursor is moved to the next line here.
  Write("\n");
  if (entered) line = typed;
  crypto::SecureWipe(typed.data(), typed.size());
  return entered;
}

bool TMVRTerminal::ReadLine(std::string& line) const {
  line.clear();
  char byte = 0;
  while (ReadByte(byte)) {
    // An unterminated last line still counts: "abc" followed by end of input returns true.
    if (byte == '\n' || byte == '\r') return true;
    line.push_back(byte);
  }
  return !line.empty();
}

}  // namespace mvr

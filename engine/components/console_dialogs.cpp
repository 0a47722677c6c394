#include "engine/components/console_dialogs.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/crypto/secure_wipe.h"

namespace mvr {
namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlD = 0x04;
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7F;

// The two descriptors of one prompt; opens /dev/tty when none were given.
class Terminal {
 public:
  Terminal(int input_fd, int output_fd) : in_(input_fd), out_(output_fd) {
    if (in_ < 0 || out_ < 0) {
      owned_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      in_ = out_ = owned_;
    }
  }
  ~Terminal() {
    if (owned_ >= 0) ::close(owned_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Usable() const noexcept { return in_ >= 0 && out_ >= 0; }
  int In() const noexcept { return in_; }

  void Write(std::string_view text) const {
    while (!text.empty()) {
      ssize_t n = ::write(out_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // One byte; false at end of input or on an error.
  bool ReadByte(char& byte) const {
    for (;;) {
      ssize_t n = ::read(in_, &byte, 1);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

 private:
  int in_;
  int out_;
  int owned_ = -1;
};

// Echo, line editing and signal keys off while it lives, so that the
// password is not shown and Ctrl-C reaches the prompt as a key.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

bool ReadLine(const Terminal& terminal, std::string& line) {
  line.clear();
  char byte = 0;
  while (terminal.ReadByte(byte)) {
    if (byte == '\n' || byte == '\r') return true;
    line.push_back(byte);
  }
  return !line.empty();
}

class ConsoleWaitDialog final : public TMVRWaitDialog {
 public:
  ConsoleWaitDialog(int input_fd, int output_fd) : terminal_(input_fd, output_fd) {}

 protected:
  void OnShow() override { Draw(Percent()); }
  void OnProgress(std::int32_t percent) override { Draw(percent); }
  void OnHide() override { terminal_.Write("\n"); }

 private:
  void Draw(std::int32_t percent) {
    if (!terminal_.Usable()) return;
    terminal_.Write("\r" + Message() + " " + std::to_string(percent) + "%");
  }
  Terminal terminal_;
};

}  // namespace

bool TMVRConsoleDialogs::ShowPasswordDialog(std::string_view name_line, std::string& password) {
  password.clear();
  Terminal terminal(input_fd_, output_fd_);
  if (!terminal.Usable()) return false;
  std::string header = std::string(kPasswordDialogCaption) + "\n";
  if (!name_line.empty()) header += std::string(name_line) + "\n";
  terminal.Write(header + "Password: ");
  RawMode raw(terminal.In());
  std::string typed;
  bool ok = false;
  char byte = 0;
  while (terminal.ReadByte(byte)) {
    if (byte == '\n' || byte == '\r') {
      ok = true;
      break;
    }
    if (byte == kCtrlC || byte == kCtrlD) break;
    if (byte == kBackspace || byte == kDelete) {
      if (!typed.empty()) typed.pop_back();
      continue;
    }
    typed.push_back(byte);
  }
  terminal.Write("\n");
  if (ok) password = typed;
  crypto::SecureWipe(typed.data(), typed.size());
  return ok;
}

bool TMVRConsoleDialogs::Confirm(std::string_view question) {
  Terminal terminal(input_fd_, output_fd_);
  if (!terminal.Usable()) return false;
  terminal.Write(std::string(question) + " [y/N] ");
  std::string answer;
  if (!ReadLine(terminal, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

void TMVRConsoleDialogs::Inform(std::string_view message) {
  Terminal terminal(input_fd_, output_fd_);
  if (terminal.Usable()) terminal.Write(std::string(message) + "\n");
}

void TMVRConsoleDialogs::Warn(std::string_view message) {
  Terminal terminal(input_fd_, output_fd_);
  if (terminal.Usable()) terminal.Write("Warning: " + std::string(message) + "\n");
}

std::unique_ptr<TMVRWaitDialog> TMVRConsoleDialogs::CreateWaitDialog() {
  return std::make_unique<ConsoleWaitDialog>(input_fd_, output_fd_);
}

}  // namespace mvr

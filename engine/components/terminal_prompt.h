// TMVRTerminal: the terminal of one prompt, and the one way this system reads
// a secret from it. A hidden line is read with echo, line editing and the
// signal keys off: Enter ends it, Backspace deletes a character, Ctrl-C,
// Ctrl-D and end of input cancel it. The terminal's settings come back on
// every way out of the read: a return, an exception, or a terminating signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT sent from elsewhere), which is passed on
// to the previous action once the terminal is restored. A signal the process
// ignores stays ignored; should a previous handler return, the rest of the
// line is read with the restored (echoing) settings.
//
// By default it talks to the controlling terminal (/dev/tty, opened for the
// object's lifetime); tests hand it two descriptors, which are not owned.
// One prompt at a time per process; main-thread use only.
#pragma once

#include <string>
#include <string_view>

namespace mvr {

class TMVRTerminal {
 public:
  // The controlling terminal; not usable when the process has none.
  TMVRTerminal();
  // Reads from `input_fd` and writes to `output_fd` (both not owned); -1 for
  // either means the controlling terminal.
  TMVRTerminal(int input_fd, int output_fd);
  ~TMVRTerminal();
  TMVRTerminal(const TMVRTerminal&) = delete;
  TMVRTerminal& operator=(const TMVRTerminal&) = delete;

  bool Usable() const noexcept { return in_ >= 0 && out_ >= 0; }
  void Write(std::string_view text) const;
  // Shows `label` (after the input is made silent, so that nothing typed in
  // answer to it is echoed or lost) and reads one hidden line into `line`.
  // True for Enter; false, with `line` empty, when the line was cancelled or
  // the terminal is not usable.
  bool ReadHiddenLine(std::string_view label, std::string& line) const;
  // One visible line without its end; false at end of input with nothing read.
  bool ReadLine(std::string& line) const;

 private:
  bool ReadByte(char& byte) const;

  int in_ = -1;
  int out_ = -1;
  int owned_ = -1;
};

}  // namespace mvr

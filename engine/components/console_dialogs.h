// TMVRConsoleDialogs: the dialogs on a terminal. The password dialog prints
// "Database authentication" as its title line, the name line when there is
// one, then "Password: ", and reads the password as a hidden line of
// TMVRTerminal (terminal_prompt.h): Enter is OK, end of input, Ctrl-D or
// Ctrl-C is Cancel, the terminal is restored on every way out. Questions
// take "y"/"yes" for Yes; the wait dialog redraws one progress line.
//
// By default it talks to the controlling terminal (/dev/tty) and, without
// one, supplies no password and answers No. Tests hand it two descriptors.
// The descriptors are not owned. GUI-thread (or main-thread) use only.
#pragma once

#include "engine/components/dialogs.h"

namespace mvr {

class TMVRConsoleDialogs final : public TMVRDialogs {
 public:
  // The controlling terminal, opened for each prompt.
  TMVRConsoleDialogs() = default;
  // Reads from `input_fd` and writes to `output_fd`.
  TMVRConsoleDialogs(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {}

  bool ShowPasswordDialog(std::string_view name_line, std::string& password) override;
  bool Confirm(std::string_view question) override;
  void Inform(std::string_view message) override;
  void Warn(std::string_view message) override;
  std::unique_ptr<TMVRWaitDialog> CreateWaitDialog() override;

 private:
  int input_fd_ = -1;
  int output_fd_ = -1;
};

}  // namespace mvr

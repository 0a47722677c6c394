/*
 * Prints each question or notice on a text terminal made for that one call from the stored
 * descriptor pair. Without a usable terminal, the questions return false and the notices print
 * nothing. The wait dialog holds one terminal for its whole life instead, because it redraws the
 * same line until it is hidden.
 */
#include "engine/components/console_dialogs.h"

#include <string>

#include "engine/components/terminal_prompt.h"

namespace mvr {
namespace {

class ConsoleWaitDialog final : public TMVRWaitDialog {
 public:
  ConsoleWaitDialog(int input_fd, int output_fd) : terminal_(input_fd, output_fd) {}

 protected:
  void OnShow() override { Draw(Percent()); }
  void OnProgress(std::int32_t percent) override { Draw(percent); }
  void OnHide() override { terminal_.Write("\n"); }

 private:
  // The carriage return goes back to the start of the line, so "41%" is written over "40%"; the
  // newline in OnHide then ends that line.
  void Draw(std::int32_t percent) {
    if (!terminal_.Usable()) return;
    terminal_.Write("\r" + Message() + " " + std::to_string(percent) + "%");
  }
  TMVRTerminal terminal_;
};

}  // namespace

bool TMVRConsoleDialogs::ShowPasswordDialog(std::string_view name_line, std::string& password) {
  // Cleared before the first way out, so an unusable terminal hands back an empty string, not the
  // caller's old text.
  password.clear();
  TMVRTerminal terminal(input_fd_, output_fd_);
  if (!terminal.Usable()) return false;
  std::string header = std::string(kPasswordDialogCaption) + "\n";
  if (!name_line.empty()) header += std::string(name_line) + "\n";
  terminal.Write(header);
  return terminal.ReadHiddenLine("Password: ", password);
}

bool TMVRConsoleDialogs::Confirm(std::string_view question) {
  TMVRTerminal terminal(input_fd_, output_fd_);
  if (!terminal.Usable()) return false;
  terminal.Write(std::string(question) + " [y/N] ");
  std::string answer;
  if (!terminal.ReadLine(answer)) return false;
  // The match is exact: an empty line or "yES" counts as No.
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

void TMVRConsoleDialogs::Inform(std::string_view message) {
  TMVRTerminal terminal(input_fd_, output_fd_);
  if (terminal.Usable()) terminal.Write(std::string(message) + "\n");
}

void TMVRConsoleDialogs::Warn(std::string_view message) {
  TMVRTerminal terminal(input_fd_, output_fd_);
  if (terminal.Usable()) terminal.Write("Warning: " + std::string(message) + "\n");
}

std::unique_ptr<TMVRWaitDialog> TMVRConsoleDialogs::CreateWaitDialog() {
  return std::make_unique<ConsoleWaitDialog>(input_fd_, output_fd_);
}

}  // namespace mvr

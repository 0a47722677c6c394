// TMVRScriptedDialogs: dialogs that answer from a script instead of a user,
// for tests and for tools that decide the answers themselves. Every prompt
// is recorded. Password answers are taken in order; with none left the
// dialog is cancelled. Questions answer `confirm_answer`.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/dialogs.h"

namespace mvr {

class TMVRScriptedDialogs final : public TMVRDialogs {
 public:
  // nullopt is Cancel.
  std::deque<std::optional<std::string>> password_answers;
  bool confirm_answer = false;

  // What was shown, in order: "password:<name line>", "confirm:<text>",
  // "inform:<text>", "warn:<text>", "wait".
  std::vector<std::string> shown;

  bool ShowPasswordDialog(std::string_view name_line, std::string& password) override {
    shown.push_back("password:" + std::string(name_line));
    password.clear();
    if (password_answers.empty()) return false;
    std::optional<std::string> answer = password_answers.front();
    password_answers.pop_front();
    if (!answer) return false;
    password = *answer;
    return true;
  }
  bool Confirm(std::string_view question) override {
    shown.push_back("confirm:" + std::string(question));
    return confirm_answer;
  }
  void Inform(std::string_view message) override { shown.push_back("inform:" + std::string(message)); }
  void Warn(std::string_view message) override { shown.push_back("warn:" + std::string(message)); }
  std::unique_ptr<TMVRWaitDialog> CreateWaitDialog() override {
    shown.push_back("wait");
    return std::make_unique<TMVRWaitDialog>();
  }
};

}  // namespace mvr

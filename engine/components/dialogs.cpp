/*
 * Keeps the process's one installed set of dialogs and runs the states of the wait dialog. Dialogs
 * and SetDialogs share a mutex-guarded holder built on first use, which starts with a default that
 * only forwards to the platform's password dialog. A wait dialog goes through Start, repeated Step
 * calls and Finish; its OnShow, OnProgress and OnHide hooks run on the thread that makes those
 * calls.
 */
#include "engine/components/dialogs.h"

#include <mutex>
#include <utility>

#include "platform/dialogs.h"

namespace mvr {
namespace {

// Shows what the platform offers: its password dialog, nothing else.
class PlatformDialogs final : public TMVRDialogs {
 public:
  bool ShowPasswordDialog(std::string_view name_line, std::string& password) override {
    password.clear();
    return platform::ShowPasswordDialog(name_line, password);
  }
  bool Confirm(std::string_view) override { return false; }
  void Inform(std::string_view) override {}
  void Warn(std::string_view) override {}
  std::unique_ptr<TMVRWaitDialog> CreateWaitDialog() override { return std::make_unique<TMVRWaitDialog>(); }
};

struct Installed {
  std::mutex lock;
  std::unique_ptr<TMVRDialogs> dialogs = std::make_unique<PlatformDialogs>();
};

Installed& InstalledDialogs() {
  static Installed installed;
  return installed;
}

}  // namespace

// The mutex covers only the pointer read. The reference stays usable as long as that installation
// lives, which after a SetDialogs depends on its caller keeping the returned pointer.
TMVRDialogs& Dialogs() {
  Installed& installed = InstalledDialogs();
  std::lock_guard guard(installed.lock);
  return *installed.dialogs;
}

std::unique_ptr<TMVRDialogs> SetDialogs(std::unique_ptr<TMVRDialogs> dialogs) {
  Installed& installed = InstalledDialogs();
  std::lock_guard guard(installed.lock);
  if (!dialogs) dialogs = std::make_unique<PlatformDialogs>();
  return std::exchange(installed.dialogs, std::move(dialogs));
}

TMVRWaitDialog::TMVRWaitDialog(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void TMVRWaitDialog::Start(std::string_view message) {
  message_ = std::string(message);
  aborted_ = false;
  finished_ = false;
  running_ = true;
  started_ = clock_();
}

void TMVRWaitDialog::ShowNow() {
  if (visible_ || finished_) return;
  visible_ = true;
  OnShow();
}

bool TMVRWaitDialog::Step(std::int32_t percent) {
  percent_ = percent;
  // With the 500 ms delay over, Step(50) shows the dialog and Step(51) does not; one already shown
  // keeps moving past 50.
  if (running_ && !visible_ && !finished_ && percent <= 50 && clock_() - started_ >= kShowDelay) ShowNow();
  if (visible_) OnProgress(percent);
  return !aborted_;
}

void TMVRWaitDialog::Finish() {
  running_ = false;
  finished_ = true;
  if (visible_) {
    visible_ = false;
    OnHide();
  }
}

}  // namespace mvr

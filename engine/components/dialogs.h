// The prompts the database components may show: the password dialog
// ("Database authentication"), the repair and conversion questions, warnings
// and the wait dialog with its progress bar. They sit behind TMVRDialogs so
// that the windowed player, a console tool and the tests each install their
// own; the installed one is process-wide (SetDialogs).
//
// The default installation shows nothing: the password goes through the
// platform's password dialog (platform/dialogs.h), which supplies none until
// a GUI installs one; questions are answered No; the wait dialog stays hidden.
// Dialogs are shown from the thread that opens the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mvr {

inline constexpr const char* kPasswordDialogCaption = "Database authentication";
inline constexpr const char* kWaitDialogCaption = "Please Wait...";

// The progress dialog of long work (a repair). It appears only when the work
// still runs after its show delay (500 ms) and has not passed 50 percent;
// Abort makes Step answer false.
class TMVRWaitDialog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kShowDelay{500};

  // `clock` defaults to the steady clock (tests pass their own).
  explicit TMVRWaitDialog(Clock clock = {});
  virtual ~TMVRWaitDialog() = default;
  TMVRWaitDialog(const TMVRWaitDialog&) = delete;
  TMVRWaitDialog& operator=(const TMVRWaitDialog&) = delete;

  // Sets the message, clears the abort flag and starts the show delay.
  void Start(std::string_view message);
  // Shows the dialog at once (a repair does).
  void ShowNow();
  // Sets the bar; shows the dialog when the delay is over and `percent` is at
  // most 50. Returns whether the work should go on (false after Abort).
  bool Step(std::int32_t percent);
  void Abort() noexcept { aborted_ = true; }
  // Hides the dialog for good.
  void Finish();

  bool Visible() const noexcept { return visible_; }
  const std::string& Message() const noexcept { return message_; }
  std::int32_t Percent() const noexcept { return percent_; }

 protected:
  // How the dialog appears, moves and goes; the base draws nothing.
  virtual void OnShow() {}
  virtual void OnProgress(std::int32_t /*percent*/) {}
  virtual void OnHide() {}

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point started_{};
  std::string message_ = "Wait...";
  std::int32_t percent_ = 0;
  bool running_ = false;
  bool visible_ = false;
  bool finished_ = false;
  bool aborted_ = false;
};

class TMVRDialogs {
 public:
  virtual ~TMVRDialogs() = default;
  // Asks for a password with `name_line` above the edit (which starts
  // empty); true on OK with the typed text in `password`, false on Cancel.
  virtual bool ShowPasswordDialog(std::string_view name_line, std::string& password) = 0;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(std::string_view question) = 0;
  // An information message with OK.
  virtual void Inform(std::string_view message) = 0;
  virtual void Warn(std::string_view message) = 0;
  virtual std::unique_ptr<TMVRWaitDialog> CreateWaitDialog() = 0;
};

// The installed dialogs (never null).
TMVRDialogs& Dialogs();
// Installs `dialogs` (null: the default) and returns the previous installation.
std::unique_ptr<TMVRDialogs> SetDialogs(std::unique_ptr<TMVRDialogs> dialogs);

}  // namespace mvr

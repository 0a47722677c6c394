// The engine's wait dialog for long work (a repair): caption "Please Wait...",
// a message ("Wait..." until set), a progress bar 0..100, "Abort" and
// "Background Mode". It shows itself 500 ms after Start unless the work has
// finished or passed 50 percent by then. While shown, the application's other
// windows do not take input.
//
// Owned by the caller. GUI thread only.
#pragma once

#include <memory>
#include <string>

namespace platform::gtk {

class TfrmWait {
 public:
  TfrmWait();
  TfrmWait(const TfrmWait&) = delete;
  TfrmWait& operator=(const TfrmWait&) = delete;
  ~TfrmWait();

  // Sets the message, clears the abort flag and starts the 500 ms timer.
  void Start(const std::string& message);
  // Sets the message without starting the timer.
  void SetMessage(const std::string& message);
  // Shows the dialog now.
  void ShowNow();
  // Sets the bar; false when the user asked to abort. Keeps the dialog responsive.
  bool Progress(int percent);
  // Hides the dialog; it will not show again.
  void Finish();
  bool Visible() const;
  bool Aborted() const;
  const std::string& Message() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk

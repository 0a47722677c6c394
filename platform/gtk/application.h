// The platform's application object on GTK: initialises the toolkit, runs the
// message loop until Terminate, shows an error in the standard error box, and
// installs an X error handler (Xlib's default one ends the process on errors
// such as BadMatch from a display-mode request).
//
// One per process, created and used on the GUI thread.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

class TApplication {
 public:
  // Initialises GTK; raises platform::Exception when no display can be opened.
  TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // Runs the message loop until Terminate.
  void Run();
  // Ends the loop after the current message.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The platform's standard error box: a modal message dialog with `message`
  // over `parent` (may be null); returns when the user closed it.
  static void ShowErrorBox(GtkWindow* parent, const std::string& message);
  // A modal question with Yes and No; true for Yes.
  static bool Confirm(const std::string& question);
  // A modal information or warning message with OK.
  static void ShowMessage(const std::string& message, bool warning);

 private:
  bool terminated_ = false;
  bool running_ = false;
};

}  // namespace platform::gtk

// A top-level window of the platform: a GTK window whose client area places
// child controls at fixed positions. The main window form is borderless and
// maximized; without a window manager (which is what would maximize it) the
// form sizes itself to the geometry of its monitor, and follows it when the
// display mode changes.
//
// Owns its GTK window. GUI thread only.
#pragma once

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace platform::gtk {

class TForm {
 public:
  // A borderless, maximized window with `caption` and the button-face colour.
  explicit TForm(const std::string& caption);
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;
  ~TForm();

  GtkWindow* Window() const;
  // Places `child` at (left, top) with the given size; the size stays whatever the window size is.
  void Place(GtkWidget* child, int left, int top, int width, int height);
  void Show();
  bool Visible() const;

  // Called when the user closes the window: the window manager's close, or
  // Alt+F4 (handled by the window itself, so that it works without one).
  std::function<void()> OnClose;

 private:
  void FitToMonitor();
  static void OnScreenChanged(void* screen, void* data);

  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  unsigned long screen_handler_ = 0;
};

}  // namespace platform::gtk

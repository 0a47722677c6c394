/*
 * Counts X errors in one process-wide counter; a trap remembers its value at the start and reports
 * the difference.
 */
#include "platform/gtk/x_errors.h"

#include <X11/Xlib.h>

namespace platform::gtk {
namespace {

int g_error_count = 0;

int CountError(Display*, XErrorEvent*) {
  ++g_error_count;
  return 0;
}

}  // namespace

void InstallXErrorHandler() { XSetErrorHandler(CountError); }

TXErrorTrap::TXErrorTrap(Display* display) : display_(display) {
  InstallXErrorHandler();
  // Errors from earlier requests must arrive before the count is taken, or this trap would report
  // them.
  XSync(display_, False);
  start_ = g_error_count;
}

TXErrorTrap::~TXErrorTrap() { XSync(display_, False); }

int TXErrorTrap::Errors() {
  XSync(display_, False);
  return g_error_count - start_;
}

}  // namespace platform::gtk

// A process-wide X error handler that records errors instead of ending the
// process, and a scope that traps the errors of one block of requests.
#pragma once

typedef struct _XDisplay Display;

namespace platform::gtk {

// Installs the handler once; safe to call again.
void InstallXErrorHandler();

// Counts the X errors raised between construction and Errors() (which syncs
// the connection first). Scopes may not overlap. GUI thread only.
class TXErrorTrap {
 public:
  explicit TXErrorTrap(Display* display);
  TXErrorTrap(const TXErrorTrap&) = delete;
  TXErrorTrap& operator=(const TXErrorTrap&) = delete;
  ~TXErrorTrap();
  int Errors();

 private:
  Display* display_;
  int start_;
};

}  // namespace platform::gtk

// The platform's password prompt as components call it. The GUI layer installs
// the windowed dialog when the application starts; without one, no password is
// ever supplied (as for a silent component).
//
// The installed dialog is process-wide state of the application object; set it
// and show it from the GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Shows a modal password dialog with `name_line` above the edit; true when the
// user confirmed with OK, with the typed text in `password`.
using PasswordDialog = std::function<bool(std::string_view name_line, std::string& password)>;

// Installs `dialog` (empty: none) and returns the one installed before.
PasswordDialog SetPasswordDialog(PasswordDialog dialog);

// Shows the installed dialog; false when none is installed.
bool ShowPasswordDialog(std::string_view name_line, std::string& password);

}  // namespace platform

// The engine's password dialog in a window: caption "Database authentication",
// a name line, "Password:" with an edit that shows '*' for each character,
// "OK" (the default button) and "Cancel". Installed as the platform's password
// dialog by InstallPasswordDialog.
//
// GUI thread only.
#pragma once

#include <string>
#include <string_view>

namespace platform::gtk {

// Shows the dialog modally; true when closed with OK, with the typed text in `password`.
// Callable from any thread: the dialog runs on the GUI thread, the caller waits.
bool ShowPasswordDialog(std::string_view name_line, std::string& password);

// Makes ShowPasswordDialog the dialog that platform::ShowPasswordDialog shows.
void InstallPasswordDialog();

}  // namespace platform::gtk

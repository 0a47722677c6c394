// The engine's prompts in windows: the password dialog, the repair and
// conversion questions, warnings, and the wait dialog with its progress bar,
// on the GTK layer. The player installs them at start (InstallEngineDialogs).
//
// Callable from the thread that opens the database: every window is made
// and shown on the GUI thread, the caller waits for the answer.
#pragma once

#include <memory>

#include "engine/components/dialogs.h"

namespace shell {

class TGtkEngineDialogs : public mvr::TMVRDialogs {
 public:
  bool ShowPasswordDialog(std::string_view name_line, std::string& password) override;
  bool Confirm(std::string_view question) override;
  void Inform(std::string_view message) override;
  void Warn(std::string_view message) override;
  std::unique_ptr<mvr::TMVRWaitDialog> CreateWaitDialog() override;
};

// Installs TGtkEngineDialogs and the windowed platform password dialog.
void InstallEngineDialogs();

}  // namespace shell

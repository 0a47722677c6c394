#include "platform/dialogs.h"

#include <utility>

namespace platform {
namespace {

PasswordDialog& InstalledDialog() {
  static PasswordDialog dialog;
  return dialog;
}

}  // namespace

PasswordDialog SetPasswordDialog(PasswordDialog dialog) {
  return std::exchange(InstalledDialog(), std::move(dialog));
}

bool ShowPasswordDialog(std::string_view name_line, std::string& password) {
  // A copy, so a dialog that reinstalls another while showing stays alive.
  PasswordDialog dialog = InstalledDialog();
  return dialog && dialog(name_line, password);
}

}  // namespace platform

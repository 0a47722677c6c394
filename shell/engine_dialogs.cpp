#include "shell/engine_dialogs.h"

#include "platform/gtk/application.h"
#include "platform/gtk/password_dialog.h"
#include "platform/gtk/wait_dialog.h"

namespace shell {
namespace {

// The engine's wait dialog logic drawing in the windowed "Please Wait..." dialog.
class TGtkWaitDialog : public mvr::TMVRWaitDialog {
 protected:
  void OnShow() override {
    window_.SetMessage(Message());
    window_.ShowNow();
  }
  void OnProgress(std::int32_t percent) override {
    if (!window_.Progress(percent)) Abort();
  }
  void OnHide() override { window_.Finish(); }

 private:
  platform::gtk::TfrmWait window_;
};

}  // namespace

bool TGtkEngineDialogs::ShowPasswordDialog(std::string_view name_line, std::string& password) {
  return platform::gtk::ShowPasswordDialog(name_line, password);
}

bool TGtkEngineDialogs::Confirm(std::string_view question) {
  return platform::gtk::TApplication::Confirm(std::string(question));
}

void TGtkEngineDialogs::Inform(std::string_view message) {
  platform::gtk::TApplication::ShowMessage(std::string(message), false);
}

void TGtkEngineDialogs::Warn(std::string_view message) {
  platform::gtk::TApplication::ShowMessage(std::string(message), true);
}

std::unique_ptr<mvr::TMVRWaitDialog> TGtkEngineDialogs::CreateWaitDialog() {
  return std::make_unique<TGtkWaitDialog>();
}

void InstallEngineDialogs() {
  platform::gtk::InstallPasswordDialog();
  mvr::SetDialogs(std::make_unique<TGtkEngineDialogs>());
}

}  // namespace shell

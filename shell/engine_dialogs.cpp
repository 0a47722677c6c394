/*
 * Carries the engine's questions, messages and progress from whichever thread calls to GTK windows
 * on the GUI thread. Each call hands a lambda to RunOnGuiThread and waits for it, which is why the
 * lambdas can capture locals by reference and write answers back into them. The wait dialog also
 * sends a cancel back to the engine through Abort.
 */
#include "shell/engine_dialogs.h"

#include "platform/gtk/application.h"
#include "platform/gtk/gui_thread.h"
#include "platform/gtk/password_dialog.h"
#include "platform/gtk/wait_dialog.h"

namespace shell {
namespace {

using platform::gtk::RunOnGuiThread;

// The engine's wait dialog logic drawing in the windowed "Please Wait..."
// dialog. The engine may drive it from the thread that opens the database;
// the window lives on the GUI thread.
class TGtkWaitDialog : public mvr::TMVRWaitDialog {
 public:
  TGtkWaitDialog() {
    RunOnGuiThread([this] { window_ = std::make_unique<platform::gtk::TfrmWait>(); });
  }
  ~TGtkWaitDialog() override {
    // The window is destroyed on the GUI thread too; leaving it to the member's destructor would
    // destroy it on the calling thread.
    RunOnGuiThread([this] { window_.reset(); });
  }

 protected:
  void OnShow() override {
    RunOnGuiThread([this] {
      window_->SetMessage(Message());
      window_->ShowNow();
    });
  }
  void OnProgress(std::int32_t percent) override {
    bool go_on = true;
    RunOnGuiThread([&] { go_on = window_->Progress(percent); });
    // The user's wish to stop comes back as false from Progress; Abort is then called on the
    // engine's own thread, after the GUI call has returned.
    if (!go_on) Abort();
  }
  void OnHide() override {
    RunOnGuiThread([this] { window_->Finish(); });
  }

 private:
  std::unique_ptr<platform::gtk::TfrmWait> window_;
};

}  // namespace

bool TGtkEngineDialogs::ShowPasswordDialog(std::string_view name_line, std::string& password) {
  return platform::gtk::ShowPasswordDialog(name_line, password);
}

bool TGtkEngineDialogs::Confirm(std::string_view question) {
  bool yes = false;
  RunOnGuiThread([&] { yes = platform::gtk::TApplication::Confirm(std::string(question)); });
  return yes;
}

void TGtkEngineDialogs::Inform(std::string_view message) {
  // The last argument is the only difference between this and Warn: false here, true for a
  // warning.
  RunOnGuiThread([&] { platform::gtk::TApplication::ShowMessage(std::string(message), false); });
}

void TGtkEngineDialogs::Warn(std::string_view message) {
  RunOnGuiThread([&] { platform::gtk::TApplication::ShowMessage(std::string(message), true); });
}

std::unique_ptr<mvr::TMVRWaitDialog> TGtkEngineDialogs::CreateWaitDialog() {
  return std::make_unique<TGtkWaitDialog>();
}

void InstallEngineDialogs() {
  // Two separate hooks are set, the platform's password dialog and the engine's dialogs, so both
  // must be in place before a database is opened.
  platform::gtk::InstallPasswordDialog();
  mvr::SetDialogs(std::make_unique<TGtkEngineDialogs>());
}

}  // namespace shell

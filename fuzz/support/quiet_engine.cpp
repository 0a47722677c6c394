#include "fuzz/support/quiet_engine.h"

#include <memory>

#include "engine/components/dialogs.h"
#include "engine/components/engine.h"

namespace mvr_fuzz {
namespace {

class QuietDialogs final : public mvr::TMVRDialogs {
 public:
  bool ShowPasswordDialog(std::string_view, std::string& password) override {
    password.clear();
    return false;
  }
  bool Confirm(std::string_view) override { return false; }
  void Inform(std::string_view) override {}
  void Warn(std::string_view) override {}
  std::unique_ptr<mvr::TMVRWaitDialog> CreateWaitDialog() override {
    return std::make_unique<mvr::TMVRWaitDialog>();
  }
};

}  // namespace

void StartQuietEngine() {
  mvr::SetDialogs(std::make_unique<QuietDialogs>());
  if (!mvr::TMVREngine::Started()) mvr::TMVREngine::Start();
}

}  // namespace mvr_fuzz

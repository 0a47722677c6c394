// Dialogs that answer nothing: no password, every question No, no message
// shown. For runs without a terminal (mvrdb on a pipe, the fuzz targets), so
// that no input can wait on one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/components/dialogs.h"

namespace mvrdb {

class NoDialogs final : public mvr::TMVRDialogs {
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

}  // namespace mvrdb

// A test fixture with a started engine and scripted dialogs, plus helpers to
// make real database files and to take the code or message of a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/components/dialogs.h"
#include "engine/components/engine.h"
#include "engine/components/scripted_dialogs.h"
#include "engine/disk/database_catalog.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMVREngine::Start();
    auto dialogs = std::make_unique<TMVRScriptedDialogs>();
    dialogs_ = dialogs.get();
    previous_dialogs_ = SetDialogs(std::move(dialogs));
  }
  void TearDown() override {
    TMVREngine::Stop();
    SetDialogs(std::move(previous_dialogs_));
  }

  // A real database file with empty tables of the given names.
  std::string MakeDatabase(const std::string& name, const std::string& password, std::uint8_t cipher_id = 1,
                           const std::vector<std::string>& tables = {}) {
    std::string path = scratch_.File(name);
    DatabaseCatalog::CreateDatabase(path, TMVRPassword(password, cipher_id));
    if (!tables.empty()) {
      DatabaseCatalog catalog(path, TMVRPassword(password, cipher_id), false);
      for (const std::string& table : tables) catalog.AddTable(table);
    }
    return path;
  }

  ScratchDir scratch_;
  TMVRScriptedDialogs* dialogs_ = nullptr;

 private:
  std::unique_ptr<TMVRDialogs> previous_dialogs_;
};

// The message of the platform exception `f` raises; empty when none.
template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const platform::Exception& e) {
    return e.Message();
  }
  return {};
}

}  // namespace mvr::testing

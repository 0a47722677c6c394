#include "engine/components/engine.h"

#include <memory>
#include <mutex>

#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/local/database_data_registry.h"

namespace mvr {
namespace {

std::mutex& EngineLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<TMVRSessionList>& OwnedSessionList() {
  static std::unique_ptr<TMVRSessionList> list;
  return list;
}

}  // namespace

void TMVREngine::Start() {
  std::lock_guard guard(EngineLock());
  if (OwnedSessionList()) return;
  TMVRDatabaseDataRegistry::Start();
  auto list = std::make_unique<TMVRSessionList>();
  TMVRSessionList::Install(list.get());
  try {
    auto* default_session = new TMVRSession(nullptr);  // owned by the list
    default_session->SetSessionName("Default");
  } catch (...) {
    TMVRSessionList::Install(nullptr);
    TMVRDatabaseDataRegistry::Stop();
    throw;
  }
  OwnedSessionList() = std::move(list);
}

void TMVREngine::Stop() noexcept {
  std::lock_guard guard(EngineLock());
  if (!OwnedSessionList()) return;
  OwnedSessionList().reset();  // sessions unregister while the list is still installed
  TMVRSessionList::Install(nullptr);
  TMVRDatabaseDataRegistry::Stop();
}

bool TMVREngine::Started() noexcept {
  std::lock_guard guard(EngineLock());
  return OwnedSessionList() != nullptr;
}

}  // namespace mvr

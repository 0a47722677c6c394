/*
 * Holds the process's registered sessions and the pointer through which they find the list.
 * Sessions add and remove themselves from their constructor and destructor, while the list deletes
 * those still registered when it goes. A non-recursive mutex guards the vector; the separate
 * recursive session lock guards the work done with the sessions.
 */
#include "engine/components/session_list.h"

#include <algorithm>
#include <atomic>

#include "engine/common/mvr_exception.h"
#include "engine/components/session.h"
#include "platform/field_defs.h"

namespace mvr {
namespace {

std::atomic<TMVRSessionList*>& ProcessList() {
  static std::atomic<TMVRSessionList*> list{nullptr};
  return list;
}

}  // namespace

void TMVRSessionList::Install(TMVRSessionList* list) noexcept { ProcessList().store(list); }

TMVRSessionList& TMVRSessionList::Instance() {
  TMVRSessionList* list = ProcessList().load();
  if (list == nullptr) throw EMVRException(20007, "Database Engine is not initialized");
  return *list;
}

bool TMVRSessionList::Exists() noexcept { return ProcessList().load() != nullptr; }

TMVRSessionList::~TMVRSessionList() {
  for (;;) {
    TMVRSession* last = nullptr;
    {
      std::lock_guard guard(list_lock_);
      if (sessions_.empty()) break;
      last = sessions_.back();
    }
    // Deleted outside the list lock, because the session's destructor calls Unregister, which
    // takes that lock itself. Reading the back anew each round also copes with a session whose
    // destruction removes others; the default session, registered first, goes last.
    delete last;  // unregisters itself
  }
}

TMVRSession* TMVRSessionList::FindSession(std::string_view name) {
  std::lock_guard guard(list_lock_);
  if (name.empty()) return sessions_.empty() ? nullptr : sessions_.front();
  for (TMVRSession* session : sessions_) {
    if (platform::SameText(session->SessionName(), name)) return session;
  }
  return nullptr;
}

TMVRSession& TMVRSessionList::OpenSession(std::string_view name) {
  TMVRSession* session = FindSession(name);
  if (session == nullptr) throw EMVRException(20002, "Invalid session name '%s'", {name});
  return *session;
}

TMVRSession* TMVRSessionList::DefaultSession() { return FindSession({}); }

void TMVRSessionList::Register(TMVRSession& session) {
  std::lock_guard guard(list_lock_);
  // Tested under the same lock as the insertion, so two threads registering at once cannot both
  // become the default.
  session.is_default_ = sessions_.empty();
  sessions_.push_back(&session);
}

void TMVRSessionList::Unregister(TMVRSession& session) {
  std::lock_guard guard(list_lock_);
  std::erase(sessions_, &session);
}

std::vector<TMVRSession*> TMVRSessionList::Sessions() {
  std::lock_guard guard(list_lock_);
  return sessions_;
}

}  // namespace mvr

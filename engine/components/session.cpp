/*
 * Manages the life of a session and the database components that datasets share through it.
 * Entering a session takes the process-wide lock and activates the session, and the default
 * session before it; OpenDatabase then finds or creates a component, opens it and counts a holder,
 * which CloseDatabase gives back. The lock is recursive, so these methods may call one another
 * while holding it. Deactivation closes or destroys whatever is still in the list.
 */
#include "engine/components/session.h"

#include "engine/components/database.h"
#include "engine/components/session_list.h"
#include "platform/field_defs.h"
#include "platform/format.h"

namespace mvr {

TMVRSession::TMVRSession(platform::TComponent* owner)
    : platform::TComponent(owner), list_(TMVRSessionList::Instance()) {
  list_.Register(*this);
}

TMVRSession::~TMVRSession() {
  BeginDestroy();
  {
    std::lock_guard guard(list_.SessionLock());
    Deactivate();
  }
  list_.Unregister(*this);
}

void TMVRSession::SetActive(bool active) {
  if (active == active_) return;
  std::lock_guard guard(list_.SessionLock());
  if (active) {
    Activate();
  } else {
    Deactivate();
  }
}

void TMVRSession::Activate() {
  // The handler runs before the name check and while the session is still inactive, so it can
  // supply a missing name through SetSessionName.
  if (OnStartup) OnStartup(*this);
  if (session_name_.empty()) DatabaseError("Session name missing");
  if (!is_default_) {
    TMVRSession* default_session = list_.DefaultSession();
    if (default_session != nullptr && default_session != this) default_session->SetActive(true);
  }
  active_ = true;
}

void TMVRSession::Deactivate() {
  // Last first; destroying or closing a component may remove it from the list.
  for (std::size_t i = databases_.size(); i-- > 0;) {
    // With three databases, if closing number 2 removes two entries, the list has one left: index
    // 1 is skipped here and index 0 is still handled.
    if (i >= databases_.size()) continue;
    TMVRDatabase* database = databases_[i];
    if (database->AutoCreated()) {
      delete database;
    } else {
      database->Close();
    }
  }
  active_ = false;
}

void TMVRSession::SetSessionName(std::string_view name) {
  if (active_) DatabaseError("Cannot perform this operation on an active session");
  TMVRSession* other = list_.FindSession(name);
  // An empty name must bypass the check because FindSession answers it with the default session. A
  // session may also take its own name again, for example to change its case.
  if (!name.empty() && other != nullptr && other != this) {
    DatabaseError(platform::Format("Duplicate session name '%s'", {name}));
  }
  session_name_ = std::string(name);
}

void TMVRSession::Enter() {
  list_.SessionLock().lock();
  try {
    if (!active_) SetActive(true);
  } catch (...) {
    // A guard whose constructor throws never runs its destructor, so the lock has to be released
    // here.
    list_.SessionLock().unlock();
    throw;
  }
}

void TMVRSession::Leave() { list_.SessionLock().unlock(); }

TMVRDatabase* TMVRSession::FindDatabase(std::string_view name) const {
  for (TMVRDatabase* database : databases_) {
    if (platform::SameText(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

TMVRDatabase& TMVRSession::OpenDatabase(std::string_view name, platform::TComponent* owner) {
  TMVRSessionGuard guard(*this);
  TMVRDatabase* database = nullptr;
  for (TMVRDatabase* each : databases_) {
    if (each->Owner() == owner && each->HandleShared() && platform::SameText(each->DatabaseName(), name)) {
      database = each;
      break;
    }
  }
  if (database == nullptr) database = FindDatabase(name);
  bool created = false;
  if (database == nullptr) {
    database = new TMVRDatabase(this);
    created = true;
    try {
      database->MarkAutoCreated();
      database->SetSessionName(session_name_);
      database->SetDatabaseName(name);
      database->SetKeepConnection(keep_connections_);
      database->SetSilentMode(true);
    } catch (...) {
      delete database;
      throw;
    }
  }
  try {
    database->Open();
  } catch (...) {
    // A component that existed before this call survives a failed open, since others may hold it.
    if (created) delete database;
    throw;
  }
  // Counted only after a successful open, so a failed one leaves no holder to give back.
  database->AddRef();
  return *database;
}

void TMVRSession::CloseDatabase(TMVRDatabase& database) {
  std::lock_guard guard(list_.SessionLock());
  // With two holders the first close stops here. A component with KeepConnection stays open even
  // without holders, for the next OpenDatabase or until the session is deactivated. The plain lock
  // above, unlike Enter, does not activate the session just to release something.
  if (database.Release() > 0 || database.KeepConnection()) return;
  if (database.AutoCreated()) {
    // A component already being destroyed may arrive here; deleting it again would destroy it
    // twice.
    if (!database.Destroying()) delete &database;
  } else {
    database.Close();
  }
}

void TMVRSession::AddDatabase(TMVRDatabase& database) {
  databases_.push_back(&database);
  Notify(database, TMVRDatabaseEvent::kAdded);
}

void TMVRSession::RemoveDatabase(TMVRDatabase& database) {
  std::lock_guard guard(list_.SessionLock());
  std::erase(databases_, &database);
  Notify(database, TMVRDatabaseEvent::kRemoved);
}

void TMVRSession::Notify(TMVRDatabase& database, TMVRDatabaseEvent event) {
  if (DatabaseNotification) DatabaseNotification(database, event);
}

}  // namespace mvr

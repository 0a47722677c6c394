// TMVRSession: a session component. It groups database components, serialises
// their connects through the process-wide session lock, finds or auto-creates
// the database component a dataset names, and counts the datasets holding
// each connection. The engine's start-up creates the default session
// "Default"; others are created by their owners and register themselves.
//
// Owned by its owner component (the default one by the session list). Its
// operations take the process-wide session lock themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"

namespace mvr {

class TMVRDatabase;
class TMVRSessionList;

// Codes of the database notification hook.
enum class TMVRDatabaseEvent : std::int32_t { kOpened = 0, kClosing = 1, kAdded = 2, kRemoved = 3 };

class TMVRSession final : public platform::TComponent {
 public:
  using NotifyEvent = std::function<void(TMVRSession& sender)>;
  using DatabaseHook = std::function<void(TMVRDatabase& database, TMVRDatabaseEvent event)>;

  // Registers with the session list (20007 before the engine's start-up).
  explicit TMVRSession(platform::TComponent* owner = nullptr);
  // Deactivates (auto-created databases destroyed, others closed) and unregisters.
  ~TMVRSession() override;

  bool Active() const noexcept { return active_; }
  // Activation calls OnStartup, refuses an empty name ("Session name
  // missing") and activates the default session first.
  void SetActive(bool active);
  const std::string& SessionName() const noexcept { return session_name_; }
  // Refused while active ("Cannot perform this operation on an active
  // session") and for a name another session has ("Duplicate session name '%s'").
  void SetSessionName(std::string_view name);
  bool KeepConnections() const noexcept { return keep_connections_; }
  void SetKeepConnections(bool keep) noexcept { keep_connections_ = keep; }
  bool IsDefault() const noexcept { return is_default_; }
  NotifyEvent OnStartup;
  // Not installed by default.
  DatabaseHook DatabaseNotification;

  // Takes the process-wide session lock and activates the session when it is
  // not active; an activation error leaves the lock before it propagates.
  void Enter();
  void Leave();

  // Under the lock: the database component named `name` (one with
  // HandleShared owned by `owner` first, then the first of that name,
  // ignoring case), else a new auto-created, silent one owned by this
  // session; opens it and counts one holder more. A failed open destroys an
  // auto-created component made here.
  TMVRDatabase& OpenDatabase(std::string_view name, platform::TComponent* owner);
  // One holder fewer; the last one closes a component without
  // KeepConnection (destroys an auto-created one).
  void CloseDatabase(TMVRDatabase& database);
  TMVRDatabase* FindDatabase(std::string_view name) const;

  void AddDatabase(TMVRDatabase& database);
  void RemoveDatabase(TMVRDatabase& database);
  const std::vector<TMVRDatabase*>& Databases() const noexcept { return databases_; }

 private:
  friend class TMVRSessionList;
  void Activate();
  void Deactivate();
  void Notify(TMVRDatabase& database, TMVRDatabaseEvent event);

  TMVRSessionList& list_;
  std::string session_name_;
  std::vector<TMVRDatabase*> databases_;
  bool active_ = false;
  bool keep_connections_ = true;
  bool is_default_ = false;
};

// Holds a session's lock (Enter / Leave) for a scope.
class TMVRSessionGuard {
 public:
  explicit TMVRSessionGuard(TMVRSession& session) : session_(session) { session_.Enter(); }
  ~TMVRSessionGuard() { session_.Leave(); }
  TMVRSessionGuard(const TMVRSessionGuard&) = delete;
  TMVRSessionGuard& operator=(const TMVRSessionGuard&) = delete;

 private:
  TMVRSession& session_;
};

}  // namespace mvr

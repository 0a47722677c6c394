// TMVRSessionList: the process's registered session components, with the
// default session "Default" (the first registered) and the process-wide
// session lock that serialises activation, database lookup and creation,
// database opens and dataset release.
//
// Created and destroyed by the engine's start-up and shutdown (engine.h);
// the list is thread-safe, the sessions in it are used under SessionLock().
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

namespace mvr {

class TMVRSession;

class TMVRSessionList {
 public:
  TMVRSessionList() = default;
  TMVRSessionList(const TMVRSessionList&) = delete;
  TMVRSessionList& operator=(const TMVRSessionList&) = delete;
  // Destroys every registered session, last first.
  ~TMVRSessionList();

  // The process's list; raises 20007 "Database Engine is not initialized"
  // before the start-up and after the shutdown.
  static TMVRSessionList& Instance();
  static bool Exists() noexcept;

  // Empty name: the default session; else the first session of that name
  // (ignoring case), or null.
  TMVRSession* FindSession(std::string_view name);
  // As FindSession; none raises 20002 "Invalid session name '%s'".
  TMVRSession& OpenSession(std::string_view name);
  TMVRSession* DefaultSession();

  // The first registration marks the session as the default one.
  void Register(TMVRSession& session);
  void Unregister(TMVRSession& session);
  std::vector<TMVRSession*> Sessions();

  std::recursive_mutex& SessionLock() noexcept { return session_lock_; }

 private:
  friend class TMVREngine;
  static void Install(TMVRSessionList* list) noexcept;

  std::mutex list_lock_;
  std::vector<TMVRSession*> sessions_;
  std::recursive_mutex session_lock_;
};

}  // namespace mvr

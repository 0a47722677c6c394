// The engine's start-up and shutdown. Start creates the database data
// registry with its "MEMORY" and "TEMP" entries, the session list and the
// default session "Default"; Stop destroys the session list with every
// session (and so every database component they own), every database data
// object left in the registry, and the registry.
//
// Once per process, before any component is created and after the last one
// is gone; TMVREngineScope does both for a scope (main, a test fixture).
#pragma once

namespace mvr {

class TMVREngine {
 public:
  // Nothing when already started.
  static void Start();
  static void Stop() noexcept;
  static bool Started() noexcept;
};

class TMVREngineScope {
 public:
  TMVREngineScope() { TMVREngine::Start(); }
  ~TMVREngineScope() { TMVREngine::Stop(); }
  TMVREngineScope(const TMVREngineScope&) = delete;
  TMVREngineScope& operator=(const TMVREngineScope&) = delete;
};

}  // namespace mvr

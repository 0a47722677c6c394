// The engine's start-up and shutdown. Start creates the database data
// registry with its "MEMORY" and "TEMP" entries, the session list and the
// default session "Default"; Stop destroys the session list with every
// session (and so every database component they own), every database data
// object left in the registry, and the registry.
//
// The engine also owns the pool of threads that decode the blocks of
// compressed BLOB reads: created on the first read that can use it, sized by
// the decoder thread option, destroyed by Stop.
//
// Once per process, before any component is created and after the last one
// is gone; TMVREngineScope does both for a scope (main, a test fixture).
#pragma once

namespace mvr {

class TMVRBlockExecutor;

class TMVREngine {
 public:
  // Nothing when already started.
  static void Start();
  static void Stop() noexcept;
  static bool Started() noexcept;

  // Threads that decode a BLOB read's blocks: 0 (the default) takes the
  // processors the process may use, at most 16; 1 decodes on the reading
  // thread. Applies to BLOB streams opened afterwards; Stop resets it to 0.
  // Raises 30901 outside 0..16.
  static void SetDecoderThreads(int threads);
  static int DecoderThreads() noexcept;
  // The pool BLOB streams decode on, created on the first call; null for one
  // thread or outside Start/Stop. Valid until Stop.
  static TMVRBlockExecutor* BlockDecoders();
};

class TMVREngineScope {
 public:
  TMVREngineScope() { TMVREngine::Start(); }
  ~TMVREngineScope() { TMVREngine::Stop(); }
  TMVREngineScope(const TMVREngineScope&) = delete;
  TMVREngineScope& operator=(const TMVREngineScope&) = delete;
};

}  // namespace mvr

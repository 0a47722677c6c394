// The platform's simple sound output on GStreamer: one playbin that plays a
// file in the background (audio only); stopping sets it to NULL. Where the
// platform would play its default sound (a missing or unplayable file, found
// at once or later from the bus) it beeps through GDK.
//
// The sink may be chosen with the environment variable PROJECT2_AUDIO_SINK, a
// launch description (e.g. "fakesink sync=true"), so tests run silent and in
// real time.
//
// Owns its pipeline. GUI thread only (bus messages arrive on the main loop).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::gtk {

class TSoundPlayer {
 public:
  // Raises platform::Exception when GStreamer or playbin is not available.
  TSoundPlayer();
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;
  ~TSoundPlayer();

  void Stop();
  // Plays `path` asynchronously; the default sound when it cannot.
  void PlayFile(const std::string& path);
  void PlayDefault();
  // The file now playing (empty when none); for tests and diagnostics.
  const std::string& Current() const;

  // Called when the default sound replaced a file (found missing at once, or
  // unplayable later from the bus).
  std::function<void()> OnDefaultSound;
  // Called when the file played to its end.
  std::function<void()> OnEnd;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk

// TShockwaveFlash: the platform's movie control. A web view runs the Flash
// player inside a page that the control serves itself from the "project2:"
// scheme; the scheme serves a fixed list (the page, the player's own files and
// the movie held in memory) and nothing else. Navigation and loads of any
// other scheme are refused. After a player failure the page cannot create new
// players, so a watchdog reloads the view and the held movie. The watchdog is
// armed from the first page load on: a page that never reports ready (a
// broken player file) is reloaded as well.
//
// The page starts its player at once, before the control may hold a movie:
// the player's request for the movie then waits until one is held.
//
// Properties and methods follow the control's automation side: Movie (set a
// file name: the control reads it and plays it in place of the current
// movie), Play, Rewind, EmbedMovie, Menu; the persisted state (GetSizeMax,
// Save, Load, format in platform/flash_state.h). The FSCommand event carries
// the command and its argument as UTF-16.
//
// Pointer input: every button, motion and leave event of the view goes first
// through the overridable hooks below; a hook that returns true swallows the
// event (the player never sees it).
//
// Owned by its window (the widget is destroyed with it). GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/flash_state.h"
#include "platform/memory_stream.h"
#include "platform/stream.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::gtk {

// A button event as the toolkit reports it.
struct TRawButtonEvent {
  enum Kind { kPress, kDoublePress, kTriplePress, kRelease } kind = kPress;
  unsigned button = 1;
  std::uint32_t time_ms = 0;
  double x = 0;
  double y = 0;
  unsigned state = 0;  // the toolkit's modifier mask
};

struct TRawMotionEvent {
  double x = 0;
  double y = 0;
  unsigned state = 0;
};

class TShockwaveFlash {
 public:
  using FSCommandEvent =
      std::function<void(TShockwaveFlash& sender, const std::u16string& command, const std::u16string& args)>;
  // Observers for the host's diagnostics and tests: the movie's trace output,
  // a movie loaded by the player, a watchdog reload.
  using TextEvent = std::function<void(const std::string& text)>;

  // `player_dir` holds the page and the player files (player.html, player.js,
  // ruffle/...). Creates the web view widget; place it with Widget().
  explicit TShockwaveFlash(std::filesystem::path player_dir);
  TShockwaveFlash(const TShockwaveFlash&) = delete;
  TShockwaveFlash& operator=(const TShockwaveFlash&) = delete;
  virtual ~TShockwaveFlash();

  GtkWidget* Widget() const;

  // Movie (DISPID 102): reads the file and plays it in place of the current
  // movie. A missing or unreadable file leaves the control empty; nothing is raised.
  void SetMovie(const std::string& path);
  const std::string& Movie() const;
  void Play();
  // Back to the first frame: the player reloads the held movie.
  void Rewind();
  void SetEmbedMovie(bool value);
  bool EmbedMovie() const;
  void SetMenu(bool value);
  bool Menu() const;

  // The persisted state.
  std::uint64_t GetSizeMax() const;
  void Save(TStream& stream, bool clear_dirty);
  // Reads the rest of `stream` as a state; one with a movie makes the control show it.
  // Raises EFlashStateError for an unreadable state.
  void Load(TStream& stream);
  // The same, taking the stream's buffer over (the stream is left empty): the
  // control holds and serves the movie where it lies in that buffer.
  void Load(TMemoryStream&& stream);

  // The movie the control holds and serves: its size (0 when empty) and its
  // first byte (nullptr when empty).
  std::size_t HeldMovieSize() const;
  const std::uint8_t* HeldMovieData() const;
  // The page's player is up and has asked for a movie, which none is held to answer yet.
  bool PageWaitsForMovie() const;

  FSCommandEvent OnFSCommand;
  TextEvent OnTrace;
  TextEvent OnMovieLoaded;
  TextEvent OnWatchdogReload;

 protected:
  // Pointer hooks, called before the player sees the event; true swallows it.
  virtual bool ButtonEvent(const TRawButtonEvent& event);
  virtual bool MotionEvent(const TRawMotionEvent& event);
  virtual void LeaveEvent();
  // Client (x, y) to screen coordinates.
  void ClientToScreen(int& x, int& y) const;

 private:
  static void CheckStateSize(std::int64_t size);
  void TakeState(const TFlashProperties& properties, std::span<const std::uint8_t> movie,
                 std::unique_ptr<std::vector<std::uint8_t>> owner);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk

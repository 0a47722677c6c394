// TShockwaveFlashEx: the system's movie control. The platform's control plus
// loading a movie held in memory (LoadMovieFromStream) and pointer input
// forwarding: its own mouse and click events, an optional host popup menu on
// the right button, and the swallowing of button messages (see pointer_input.h).
//
// Owned by its window. GUI thread only.
#pragma once

#include <filesystem>

#include "moviehost/button_sequence.h"
#include "moviehost/pointer_input.h"
#include "platform/gtk/shockwave_flash.h"
#include "platform/memory_stream.h"

namespace moviehost {

// The folder of the page and player files, as moviehost/player_files.h finds it.
std::filesystem::path DefaultPlayerDir();

// Room for the control's state around a movie in a memory buffer: with it,
// the movie is composed into that state and held without being copied.
struct TMovieBufferRoom {
  std::size_t before = 0;
  std::size_t after = 0;
};

class TShockwaveFlashEx : public platform::gtk::TShockwaveFlash {
 public:
  using MouseEvent = std::function<void(TShockwaveFlashEx& sender, TMouseButton, TShiftState, int x, int y)>;
  using MoveEvent = std::function<void(TShockwaveFlashEx& sender, TShiftState, int x, int y)>;
  using NotifyEvent = std::function<void(TShockwaveFlashEx& sender)>;

  explicit TShockwaveFlashEx(std::filesystem::path player_dir = DefaultPlayerDir());

  // Puts the movie at `stream`'s position (plain "FWS" or compressed "CWS")
  // into the control without a file: the movie is spliced into the control's
  // saved state, which the control then loads. A compressed movie is checked
  // by inflating it, but spliced and held as it came (compressed). The caller keeps `stream`; its
  // position ends somewhere after the movie. Raises platform::EReadError
  // "Stream read error" for short input, EZDecompressionError for corrupt
  // zlib data. Returns the uncompressed movie length L.
  std::uint32_t LoadMovieFromStream(platform::TStream& stream);
  // The same for a movie from `stream`'s position to its end. With
  // MovieBufferRoom().before bytes free before the movie (and, to avoid a
  // reallocation, capacity for MovieBufferRoom().after more behind it), it
  // takes the stream's buffer over (the stream is left empty), composes the
  // state in that buffer, and the control holds and serves the movie where
  // it was put. With less room before it, it takes the copying road above.
  std::uint32_t LoadMovieFromStream(platform::TMemoryStream&& stream);
  TMovieBufferRoom MovieBufferRoom() const;

  MouseEvent OnMouseDown;
  MouseEvent OnMouseUp;
  MoveEvent OnMouseMove;
  NotifyEvent OnClick;
  bool& LockMouseClick() { return input_.LockMouseClick; }
  // The host's popup menu, shown on a right-button release at the pointer's
  // screen position; empty when none is set.
  void SetPopupMenu(TPointerInput::PopupMenu menu) { input_.popup_menu = std::move(menu); }
  bool MousePressed() const { return input_.MousePressed(); }

 protected:
  bool ButtonEvent(const platform::gtk::TRawButtonEvent& event) override;
  bool MotionEvent(const platform::gtk::TRawMotionEvent& event) override;
  void LeaveEvent() override;

 private:
  std::vector<std::uint8_t> SavedStateForLoad();

  TPointerInput input_;
  TButtonSequence sequence_;
  bool last_press_swallowed_ = false;
};

}  // namespace moviehost

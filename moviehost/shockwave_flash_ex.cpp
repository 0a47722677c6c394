#include "moviehost/shockwave_flash_ex.h"

#include <gtk/gtk.h>

#include <climits>
#include <cmath>

#include "moviehost/movie_state.h"
#include "moviehost/player_files.h"

namespace moviehost {
namespace {

TShiftState ShiftOf(unsigned state) {
  TShiftState shift = 0;
  if (state & GDK_SHIFT_MASK) shift |= ssShift;
  if (state & GDK_CONTROL_MASK) shift |= ssCtrl;
  if (state & GDK_MOD1_MASK) shift |= ssAlt;
  if (state & GDK_BUTTON1_MASK) shift |= ssLeft;
  if (state & GDK_BUTTON3_MASK) shift |= ssRight;
  if (state & GDK_BUTTON2_MASK) shift |= ssMiddle;
  return shift;
}

// Client coordinates as the message carries them: signed 16-bit.
std::int16_t Coordinate(double v) {
  // Flooring sends -0.5 to -1 rather than 0, and the mask keeps the low 16 bits, so 40000 wraps to
  // -25536.
  long rounded = std::lround(std::floor(v));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(rounded & 0xFFFF));
}

std::pair<std::uint32_t, int> DoubleClickSettings() {
  // These values stand when GTK has no default settings object to ask.
  gint time = 400;
  gint distance = 5;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
  }
  return {static_cast<std::uint32_t>(time), distance};
}

// A compressed movie is checked here (its errors are raised as before) but
// handed over compressed: the player inflates it itself, and neither this
// process nor the page's holds the inflated copy in between. Returns L.
std::uint32_t CheckMovie(platform::TStream& stream, MovieSource& source) {
  std::optional<std::uint32_t> compressed_length = CheckCompressedMovie(stream);
  source = compressed_length ? AsItComes(stream) : ReadMovieSource(stream);
  return compressed_length.value_or(source.length);
}

}  // namespace

std::filesystem::path DefaultPlayerDir() { return FindDefaultPlayerDir().dir; }

TShockwaveFlashEx::TShockwaveFlashEx(std::filesystem::path player_dir)
    : TShockwaveFlash(std::move(player_dir)),
      sequence_(DoubleClickSettings().first, DoubleClickSettings().second) {
  // The callbacks look up the public handler at each call, so a handler may be set, replaced or
  // left empty after construction. They hold this object's address and are valid only while it
  // lives.
  input_.OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y) {
    if (OnMouseDown) OnMouseDown(*this, b, s, x, y);
  };
  input_.OnMouseUp = [this](TMouseButton b, TShiftState s, int x, int y) {
    if (OnMouseUp) OnMouseUp(*this, b, s, x, y);
  };
  input_.OnMouseMove = [this](TShiftState s, int x, int y) {
    if (OnMouseMove) OnMouseMove(*this, s, x, y);
  };
  input_.OnClick = [this] {
    if (OnClick) OnClick(*this);
  };
  input_.read_menu = [this] { return Menu(); };
  input_.client_to_screen = [this](int& x, int& y) { ClientToScreen(x, y); };
}

// The control's saved state: at least GetSizeMax bytes, more if Save wrote more.
std::vector<std::uint8_t> TShockwaveFlashEx::SavedStateForLoad() {
  SetEmbedMovie(false);
  platform::TMemoryStream saved;
  saved.SetSize64(static_cast<std::uint32_t>(GetSizeMax()));
  Save(saved, true);
  return saved.Release();
}

std::uint32_t TShockwaveFlashEx::LoadMovieFromStream(platform::TStream& stream) {
  MovieSource source;
  const std::uint32_t length = CheckMovie(stream, source);
  std::vector<std::uint8_t> saved = SavedStateForLoad();
  platform::TMemoryStream composed;
  composed.Reserve(std::size_t{source.length} + saved.size() + 4);
  ComposeMovieState(source, saved, composed);
  saved.clear();
  source.inflated.reset();
  composed.SetPosition(0);
  Load(composed);
  return length;
}

std::uint32_t TShockwaveFlashEx::LoadMovieFromStream(platform::TMemoryStream&& stream) {
  const auto movie_offset = static_cast<std::size_t>(stream.Position());
  if (movie_offset < kMovieStateHeadroom) return LoadMovieFromStream(stream);
  MovieSource source;  // the stream itself from its position: the movie as it came
  const std::uint32_t length = CheckMovie(stream, source);
  std::vector<std::uint8_t> saved = SavedStateForLoad();
  std::vector<std::uint8_t> bytes = stream.Release();
  const std::size_t start = ComposeMovieStateInPlace(bytes, movie_offset, saved);
  platform::TMemoryStream composed(std::move(bytes));
  composed.SetPosition(static_cast<std::int64_t>(start));
  Load(std::move(composed));
  return length;
}

TMovieBufferRoom TShockwaveFlashEx::MovieBufferRoom() const {
  return {kMovieStateHeadroom, static_cast<std::size_t>(static_cast<std::uint32_t>(GetSizeMax()))};
}

bool TShockwaveFlashEx::ButtonEvent(const platform::gtk::TRawButtonEvent& raw) {
  using K = platform::gtk::TRawButtonEvent;
  moviehost::ButtonEvent event;
  event.kind = raw.kind == K::kPress         ? TButtonEventKind::kPress
               : raw.kind == K::kDoublePress ? TButtonEventKind::kDoublePress
               : raw.kind == K::kTriplePress ? TButtonEventKind::kTriplePress
                                             : TButtonEventKind::kRelease;
  event.button = raw.button;
  event.time_ms = raw.time_ms;
  event.x = raw.x;
  event.y = raw.y;
  std::optional<std::uint32_t> message = sequence_.Map(event);
  if (!message) {
    // The toolkit's double/triple echo follows the press it repeats.
    return event.kind != TButtonEventKind::kRelease && event.kind != TButtonEventKind::kPress &&
           last_press_swallowed_;
  }
  bool swallowed =
      input_.WindowProc(PointerMessage{*message, ShiftOf(raw.state), Coordinate(raw.x), Coordinate(raw.y)});
  // Kept for the double or triple event that may follow: when the sequence maps that one to no
  // message, the branch above gives it the same answer as its press. Releases leave the flag
  // alone.
  if (event.kind == TButtonEventKind::kPress) last_press_swallowed_ = swallowed;
  return swallowed;
}

bool TShockwaveFlashEx::MotionEvent(const platform::gtk::TRawMotionEvent& raw) {
  return input_.WindowProc(
      PointerMessage{pointer_message::kMouseMove, ShiftOf(raw.state), Coordinate(raw.x), Coordinate(raw.y)});
}

void TShockwaveFlashEx::LeaveEvent() { input_.MouseLeave(); }

}  // namespace moviehost

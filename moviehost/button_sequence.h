// Maps the windowing toolkit's button events onto pointer messages. The
// toolkit reports a double click as press, release, press, an extra
// "double press" event, release; the platform's messages have press, release,
// double-click, release. So the second press of a double click becomes the
// double-click message, and the toolkit's extra double and triple press
// events are echoes that map to no message of their own.
//
// Decides a double click with the toolkit's own rule (same button, within the
// double-click time and distance of the previous press; a third press in the
// triple-click window starts afresh). Owned by the movie control; GUI thread only.
#pragma once

#include <cstdint>
#include <optional>

namespace moviehost {

enum class TButtonEventKind { kPress, kDoublePress, kTriplePress, kRelease };

struct ButtonEvent {
  TButtonEventKind kind = TButtonEventKind::kPress;
  unsigned button = 1;  // 1 left, 2 middle, 3 right
  std::uint32_t time_ms = 0;
  double x = 0;
  double y = 0;
};

class TButtonSequence {
 public:
  TButtonSequence(std::uint32_t double_click_time_ms, int double_click_distance)
      : double_click_time_(double_click_time_ms), double_click_distance_(double_click_distance) {}

  // The pointer message of `event`, or nullopt for the toolkit's echo events
  // and buttons beyond the three.
  std::optional<std::uint32_t> Map(const ButtonEvent& event);

 private:
  struct Press {
    bool valid = false;
    unsigned button = 0;
    std::uint32_t time_ms = 0;
    double x = 0;
    double y = 0;
  };
  bool Near(const Press& press, const ButtonEvent& event, std::uint32_t window) const;
  // 1 for a fresh press, 2 for the second of a double click, 3 for a triple.
  int CountPress(const ButtonEvent& event);

  std::uint32_t double_click_time_;
  int double_click_distance_;
  Press last_;     // the latest press
  Press earlier_;  // the press before it, when the latest made a double click
};

}  // namespace moviehost

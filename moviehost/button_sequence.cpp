/*
 * Turns each toolkit button event into at most one pointer message. Map picks a row of its message
 * table by button, and for a press asks CountPress whether it follows closely on earlier ones.
 * CountPress keeps up to two presses between calls, so events must arrive in the order they
 * happened.
 */
#include "moviehost/button_sequence.h"

#include <cmath>

#include "moviehost/pointer_input.h"

namespace moviehost {

namespace pm = pointer_message;

bool TButtonSequence::Near(const Press& press, const ButtonEvent& event, std::uint32_t window) const {
  if (!press.valid || press.button != event.button) return false;
  if (event.time_ms - press.time_ms >= window) return false;  // unsigned: wraps like the toolkit's clock
  return std::fabs(event.x - press.x) <= double_click_distance_ &&
         std::fabs(event.y - press.y) <= double_click_distance_;
}

int TButtonSequence::CountPress(const ButtonEvent& event) {
  Press current{true, event.button, event.time_ms, event.x, event.y};
  // The triple window is tested first, since a third press can also be near the second and would
  // count as another double. With a 400 ms time, presses on one spot at 0, 300 and 600 give 1, 2
  // and 3; both records are then cleared, so a fourth gives 1.
  if (Near(earlier_, event, 2 * double_click_time_)) {
    last_ = Press{};
    earlier_ = Press{};
    return 3;
  }
  if (Near(last_, event, double_click_time_)) {
    earlier_ = last_;
    last_ = current;
    return 2;
  }
  earlier_ = Press{};
  last_ = current;
  return 1;
}

std::optional<std::uint32_t> TButtonSequence::Map(const ButtonEvent& event) {
  if (event.button < 1 || event.button > 3) return std::nullopt;
  // Per button: down, up, double-click.
  static constexpr std::uint32_t kMessages[3][3] = {{pm::kLeftDown, pm::kLeftUp, pm::kLeftDoubleClick},
                                                    {pm::kMiddleDown, pm::kMiddleUp, pm::kMiddleDoubleClick},
                                                    {pm::kRightDown, pm::kRightUp, pm::kRightDoubleClick}};
  const std::uint32_t* messages = kMessages[event.button - 1];
  switch (event.kind) {
    case TButtonEventKind::kPress:
      return CountPress(event) == 2 ? messages[2] : messages[0];
    case TButtonEventKind::kRelease:
      return messages[1];
    case TButtonEventKind::kDoublePress:
    case TButtonEventKind::kTriplePress:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace moviehost

/*
 * Raises the control's mouse events for a pointer message, then decides whether the movie sees it.
 * One flag, mouse_pressed_, links a press to its release and is shared by the left and right
 * buttons.
 */
#include "moviehost/pointer_input.h"

namespace moviehost {

namespace pm = pointer_message;

bool TPointerInput::WindowProc(const PointerMessage& m) {
  if (m.message < pm::kFirst || m.message > pm::kLast || design_state) return false;
  switch (m.message) {
    case pm::kMouseMove:
      MouseMove(m.shift, m.x, m.y);
      break;
    case pm::kLeftDown:
      MouseDown(TMouseButton::mbLeft, m.shift, m.x, m.y);
      mouse_pressed_ = true;
      break;
    case pm::kLeftUp:
      // The flag is cleared after MouseUp, which raises the click only while it is set.
      MouseUp(TMouseButton::mbLeft, m.shift, m.x, m.y);
      mouse_pressed_ = false;
      break;
    case pm::kRightDown:
      mouse_pressed_ = true;
      break;
    case pm::kRightUp:
      if (popup_menu && mouse_pressed_) {
        mouse_pressed_ = false;
        int x = m.x;
        int y = m.y;
        if (client_to_screen) client_to_screen(x, y);
        popup_menu(x, y);
      }
      break;
    // A left double-click sets no flag, so the release after it raises OnMouseUp but no second
    // OnClick.
    default:
      break;
  }
  return Swallowed(m.message);
}

bool TPointerInput::Swallowed(std::uint32_t message) const {
  // A right press follows the menu setting alone: LockMouseClick has no say, and without read_menu
  // it passes.
  if (message == pm::kRightDown) return read_menu && !read_menu();
  bool click_message = message == pm::kLeftDown || message == pm::kLeftUp ||
                       message == pm::kLeftDoubleClick || message == pm::kRightUp;
  return click_message && LockMouseClick;
}

void TPointerInput::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(button, shift, x, y);
}

void TPointerInput::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(button, shift, x, y);
  if (mouse_pressed_) Click();
}

void TPointerInput::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(shift, x, y);
}

void TPointerInput::Click() {
  if (OnClick) OnClick();
}

}  // namespace moviehost

// The movie control's pointer input rules: which of its own mouse and click
// events a pointer message raises, and whether the movie sees the message.
// The control feeds every pointer message here before the player handles it;
// events are always raised before that decision.
//
// Owned by the movie control; GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace moviehost {

// Pointer messages, numbered as the platform's window messages.
namespace pointer_message {
inline constexpr std::uint32_t kMouseMove = 0x0200;
inline constexpr std::uint32_t kLeftDown = 0x0201;
inline constexpr std::uint32_t kLeftUp = 0x0202;
inline constexpr std::uint32_t kLeftDoubleClick = 0x0203;
inline constexpr std::uint32_t kRightDown = 0x0204;
inline constexpr std::uint32_t kRightUp = 0x0205;
inline constexpr std::uint32_t kRightDoubleClick = 0x0206;
inline constexpr std::uint32_t kMiddleDown = 0x0207;
inline constexpr std::uint32_t kMiddleUp = 0x0208;
inline constexpr std::uint32_t kMiddleDoubleClick = 0x0209;
inline constexpr std::uint32_t kMouseWheel = 0x020A;
inline constexpr std::uint32_t kFirst = kMouseMove;
inline constexpr std::uint32_t kLast = kMouseWheel;
}  // namespace pointer_message

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Shift state bits: keys and buttons held while the message was sent.
using TShiftState = std::uint8_t;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssCtrl = 2;
inline constexpr TShiftState ssAlt = 4;
inline constexpr TShiftState ssLeft = 8;
inline constexpr TShiftState ssRight = 16;
inline constexpr TShiftState ssMiddle = 32;

// One pointer message in client coordinates of the control (signed 16-bit, as
// the message carries them).
struct PointerMessage {
  std::uint32_t message = 0;
  TShiftState shift = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
};

class TPointerInput {
 public:
  using MouseButtonEvent = std::function<void(TMouseButton, TShiftState, int x, int y)>;
  using MouseMoveEvent = std::function<void(TShiftState, int x, int y)>;
  using NotifyEvent = std::function<void()>;
  // Shows the host's popup menu at a screen position; empty when none is set.
  using PopupMenu = std::function<void(int screen_x, int screen_y)>;
  // Reads the control's Menu property (its own context menu enabled).
  using MenuReader = std::function<bool()>;
  // Converts client to screen coordinates.
  using ClientToScreen = std::function<void(int& x, int& y)>;

  MouseButtonEvent OnMouseDown;
  MouseButtonEvent OnMouseUp;
  MouseMoveEvent OnMouseMove;
  NotifyEvent OnClick;
  PopupMenu popup_menu;
  MenuReader read_menu;
  ClientToScreen client_to_screen;
  bool LockMouseClick = false;
  // In the design state nothing is intercepted.
  bool design_state = false;

  // Handles one pointer message; returns true when it is swallowed (the movie
  // never sees it). Messages outside the pointer range pass unchanged.
  bool WindowProc(const PointerMessage& message);
  // The platform's mouse-leave notification: a press is no longer settled by a release.
  void MouseLeave() { mouse_pressed_ = false; }
  bool MousePressed() const { return mouse_pressed_; }

 private:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  void MouseMove(TShiftState shift, int x, int y);
  void Click();
  bool Swallowed(std::uint32_t message) const;

  bool mouse_pressed_ = false;
};

}  // namespace moviehost

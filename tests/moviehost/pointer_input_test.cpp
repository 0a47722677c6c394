/*
 * Checks the rules between a pointer message and the movie. WindowProc raises the control's events
 * and returns true when the message must not reach the movie; the outcome depends on the menu
 * setting, the click lock, the design state and a pressed flag kept between messages. The last
 * test covers the step before that, where TButtonSequence turns toolkit button events into those
 * messages and picks out double clicks from time and distance.
 */
#include "moviehost/pointer_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "moviehost/button_sequence.h"

namespace moviehost {
namespace {

namespace pm = pointer_message;

// Records the control's events and what the movie receives, in one log.
class PointerInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_.OnMouseDown = [this](TMouseButton, TShiftState, int x, int y) {
      log_.push_back("down " + std::to_string(x) + "," + std::to_string(y));
    };
    input_.OnMouseUp = [this](TMouseButton, TShiftState, int, int) { log_.push_back("up"); };
    input_.OnMouseMove = [this](TShiftState, int, int) { log_.push_back("move"); };
    input_.OnClick = [this] { log_.push_back("click"); };
    // Read through a callback, so a test can change the menu setting after set-up.
    input_.read_menu = [this] { return menu_; };
  }

  // Delivers a message as the control does: rules first, then the movie if not swallowed.
  void Send(std::uint32_t message, std::int16_t x = 0, std::int16_t y = 0) {
    // Events are logged while WindowProc runs, so they stand before the movie entry. That entry
    // shows the offset from the first pointer message: 0 is a move, 1 a left press, 4 a right
    // press.
    if (!input_.WindowProc(PointerMessage{message, 0, x, y})) {
      log_.push_back("movie " + std::to_string(message - pm::kFirst));
    }
  }

  TPointerInput input_;
  bool menu_ = true;
  std::vector<std::string> log_;
};

TEST_F(PointerInputTest, PressReleaseRaisesDownUpClickEachBeforeTheMovie) {
  // The negative coordinate must keep its sign, as a 16-bit value read unsigned would give 65533.
  Send(pm::kLeftDown, 10, -3);
  Send(pm::kLeftUp);
  EXPECT_EQ(log_, (std::vector<std::string>{"down 10,-3", "movie 1", "up", "click", "movie 2"}));
  EXPECT_FALSE(input_.MousePressed());
}

TEST_F(PointerInputTest, PressLeaveReleaseGivesNoClick) {
  Send(pm::kLeftDown);
  // Leaving clears the pressed flag. The release still raises its up event, but the click needs
  // the flag.
  input_.MouseLeave();
  Send(pm::kLeftUp);
  EXPECT_EQ(log_, (std::vector<std::string>{"down 0,0", "movie 1", "up", "movie 2"}));
}

TEST_F(PointerInputTest, RightPressArmsClickOfALaterLeftRelease) {
  // A right press sets the pressed flag too, and a right release without a
  // popup menu leaves it set, so a lone left release then clicks.
  Send(pm::kRightDown);
  Send(pm::kRightUp);
  Send(pm::kLeftUp);
  EXPECT_EQ(log_, (std::vector<std::string>{"movie 4", "movie 5", "up", "click", "movie 2"}));
}

TEST_F(PointerInputTest, RightPressSwallowedWhileMenuIsOff) {
  menu_ = false;
  Send(pm::kRightDown);
  Send(pm::kRightUp);
  Send(pm::kMouseMove);
  // Just the press is swallowed; the release and later moves still reach the movie.
  EXPECT_EQ(log_, (std::vector<std::string>{"movie 5", "move", "movie 0"}));
}

TEST_F(PointerInputTest, PopupMenuOpensAtScreenPositionAndSettlesThePress) {
  std::vector<std::pair<int, int>> shown;
  input_.popup_menu = [&](int x, int y) { shown.emplace_back(x, y); };
  input_.client_to_screen = [](int& x, int& y) {
    x += 100;
    y += 200;
  };
  Send(pm::kRightDown, 5, 6);
  Send(pm::kRightUp, 7, 8);
  ASSERT_EQ(shown.size(), 1u);
  // The menu opens at the point of the release, not of the press: 7 + 100 and 8 + 200.
  EXPECT_EQ(shown[0], std::make_pair(107, 208));
  EXPECT_FALSE(input_.MousePressed());
  Send(pm::kRightUp, 7, 8);  // no press to settle: no menu
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(PointerInputTest, LockMouseClickSwallowsButtonMessagesButEventsFire) {
  input_.LockMouseClick = true;
  for (std::uint32_t m : {pm::kMouseMove, pm::kLeftDown, pm::kLeftUp, pm::kLeftDoubleClick, pm::kRightDown,
                          pm::kRightUp, pm::kMiddleDown, pm::kMouseWheel}) {
    Send(m);
  }
  // Left press, release and double click and the right release are missing from the movie entries.
  // The right press passes because the menu is on, and the middle press and wheel are not locked.
  EXPECT_EQ(log_, (std::vector<std::string>{"move", "movie 0", "down 0,0", "up", "click", "movie 4",
                                            "movie 7", "movie 10"}));
}

TEST_F(PointerInputTest, DoubleClickMessageRaisesNothing) {
  Send(pm::kLeftDoubleClick);
  Send(pm::kRightDoubleClick);
  Send(pm::kMiddleUp);
  EXPECT_EQ(log_, (std::vector<std::string>{"movie 3", "movie 6", "movie 8"}));
  EXPECT_FALSE(input_.MousePressed());
}

TEST_F(PointerInputTest, OutsideThePointerRangeAndDesignStatePassUntouched) {
  EXPECT_FALSE(input_.WindowProc(PointerMessage{0x01FF, 0, 0, 0}));
  EXPECT_FALSE(input_.WindowProc(PointerMessage{0x020B, 0, 0, 0}));
  input_.design_state = true;
  menu_ = false;
  // With the menu off this press would be swallowed at run time; the design state is tested first
  // and lets it through without events.
  EXPECT_FALSE(input_.WindowProc(PointerMessage{pm::kRightDown, 0, 0, 0}));
  EXPECT_FALSE(input_.WindowProc(PointerMessage{pm::kLeftDown, 0, 0, 0}));
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(input_.MousePressed());
}

TEST(ButtonSequenceTest, ToolkitDoubleClickMapsOntoPlatformMessages) {
  using K = TButtonEventKind;
  // A press becomes a double click when the same button was pressed at most 400 time units before
  // and no more than 5 away. The press at 1200 is 200 later and moved by 2 and 1, so it counts;
  // 6500 is 500 after 6000 and does not.
  TButtonSequence seq(400, 5);
  struct Step {
    ButtonEvent event;
    std::optional<std::uint32_t> message;
  };
  const std::vector<Step> steps = {
      {{K::kPress, 1, 1000, 10, 10}, pm::kLeftDown},
      {{K::kRelease, 1, 1050, 10, 10}, pm::kLeftUp},
      {{K::kPress, 1, 1200, 12, 9}, pm::kLeftDoubleClick},  // second press of a double click
      {{K::kDoublePress, 1, 1200, 12, 9}, std::nullopt},    // the toolkit's echo
      {{K::kRelease, 1, 1250, 12, 9}, pm::kLeftUp},
      {{K::kPress, 1, 1300, 12, 9}, pm::kLeftDown},  // a third press within the triple window
      {{K::kTriplePress, 1, 1300, 12, 9}, std::nullopt},
      {{K::kPress, 1, 5000, 12, 9}, pm::kLeftDown},   // fresh
      {{K::kPress, 1, 5100, 40, 9}, pm::kLeftDown},   // too far away
      {{K::kPress, 3, 5150, 40, 9}, pm::kRightDown},  // other button
      {{K::kPress, 3, 5200, 40, 9}, pm::kRightDoubleClick},
      {{K::kRelease, 3, 5250, 40, 9}, pm::kRightUp},
      {{K::kPress, 2, 6000, 0, 0}, pm::kMiddleDown},
      {{K::kPress, 2, 6500, 0, 0}, pm::kMiddleDown},  // too late
      {{K::kPress, 8, 6600, 0, 0}, std::nullopt},     // extra buttons are not pointer messages
  };
  // The steps share one sequence object, and each result depends on the presses before it, so
  // their order matters.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seq.Map(steps[i].event), steps[i].message);
  }
}

}  // namespace
}  // namespace moviehost

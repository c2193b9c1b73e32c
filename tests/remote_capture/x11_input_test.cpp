// Input through XTest on the test's X server: a move lands on the documented pixel, and a key and
// text beyond Latin-1 and the Basic Plane reach a focused window.
#include <gtest/gtest.h>

#include "remote/input_injection.h"
#include "x11_platform.h"
#include "x11_scene.h"

namespace kivo::remote {
namespace {

constexpr CaptureLayout full{0, 0, 1920, 1080, 1920, 1080};

class X11Input : public ::testing::Test {
 protected:
  void TearDown() override { release_held_input(); }

  test_support::X11Scene scene_;
  test_support::X11Platform x11_;
  platform::X11InputInjector& input_ = x11_.input;
};

TEST_F(X11Input, AMoveLandsOnTheDocumentedPixel) {
  struct Case {
    double x, y;
    int px, py;
  };
  // pixel = round(d × (side − 1) / 65535) with d = round(fraction × 65535)
  const Case cases[] = {{0.5, 1.0, 960, 1079}, {0, 0, 0, 0}, {0.25, 0.5, 480, 540}, {1, 1, 1919, 1079}};
  for (const auto& c : cases) {
    ASSERT_TRUE(inject_input_event(InputMove{c.x, c.y}, full));
    EXPECT_EQ(scene_.pointer(), (std::pair{c.px, c.py})) << c.x << "," << c.y;
  }
  // A frame half the desktop's size addresses the same desktop.
  ASSERT_TRUE(inject_input_event(InputMove{0.5, 1.0}, CaptureLayout{0, 0, 1920, 1080, 960, 540}));
  EXPECT_EQ(scene_.pointer(), (std::pair{960, 1079}));
}

TEST_F(X11Input, KeysAndTextReachTheFocusedWindow) {
  scene_.open_focused_window();
  ASSERT_TRUE(inject_input_event(InputKey{"KeyA", true}, full));
  ASSERT_TRUE(inject_input_event(InputKey{"KeyA", false}, full));
  ASSERT_TRUE(inject_input_event(InputKey{"ArrowUp", true}, full));
  ASSERT_TRUE(inject_input_event(InputKey{"ArrowUp", false}, full));
  ASSERT_TRUE(inject_input_event(InputText{"ç😀ç"}, full));
  const auto presses = scene_.key_presses(5, 10);
  ASSERT_EQ(presses.size(), 5u);
  EXPECT_EQ(presses[0].first, 38u);  // KeyA: scan 0x1E + 8
  EXPECT_EQ(presses[1].first, 111u);
  EXPECT_EQ(presses[2].second, 0x010000E7ul);
  EXPECT_EQ(presses[3].second, 0x0101F600ul);  // the surrogate pair joined
  EXPECT_EQ(presses[4].second, 0x010000E7ul);
  EXPECT_EQ(presses[4].first, presses[2].first);  // a character already bound keeps its keycode
  EXPECT_EQ(held_input_now(), HeldInputView{});
}

TEST_F(X11Input, TheKeyboardsStateShowsARemotePress) {
  const auto key = key_input(*key_scan_code("ShiftLeft"), true);
  EXPECT_FALSE(input_.key_down_locally(key));
  ASSERT_TRUE(inject_input_event(InputKey{"ShiftLeft", true}, full));
  EXPECT_TRUE(input_.key_down_locally(key));
  ASSERT_TRUE(inject_input_event(InputButton{"left", true}, full));
  EXPECT_TRUE(input_.button_down_locally(0x01));
  EXPECT_FALSE(input_.button_down_locally(0x02));
  release_held_input();
  EXPECT_FALSE(input_.key_down_locally(key));
  EXPECT_FALSE(input_.button_down_locally(0x01));
}

}  // namespace
}  // namespace kivo::remote

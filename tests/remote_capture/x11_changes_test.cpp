// The display's change reports on a real X server (the test runs under Xvfb): drawing on the root
// or in a window, a moved pointer and a new cursor shape are each reported once, by the next look
// on the looking thread, and a still screen reports nothing; waiting for them sleeps until one
// comes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "x11_platform.h"
#include "x11_scene.h"

namespace kivo::platform {
namespace {

constexpr ScreenChanges nothing{false, false};
constexpr ScreenChanges drawn{true, false};

class X11Changes : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_.paint({{0, 0, 1920, 1080, 0x204060}});
    scene_.move_pointer(10, 10);
    // What earlier tests on this thread left, then nothing more.
    capture_.take_changes();
    ASSERT_EQ(capture_.take_changes(), nothing);
  }

  test_support::X11Scene scene_;
  test_support::X11Platform x11_;
  X11ScreenCapture& capture_ = x11_.capture;
};

TEST_F(X11Changes, AStillScreenReportsNothing) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(capture_.take_changes(), nothing) << i;
  }
  // Grabbing is not drawing.
  ASSERT_TRUE(capture_.grab(VirtualScreen{0, 0, 1920, 1080}));
  EXPECT_EQ(capture_.take_changes(), nothing);
}

TEST_F(X11Changes, DrawingIsReportedOnceByTheNextLook) {
  scene_.paint({{100, 100, 50, 50, 0xFF0000}});
  EXPECT_EQ(capture_.take_changes(), drawn);
  EXPECT_EQ(capture_.take_changes(), nothing);
  // Drawn again after a look that reported the first drawing: reported again.
  scene_.paint({{100, 100, 50, 50, 0x00FF00}});
  scene_.paint({{300, 100, 50, 50, 0x00FF00}});
  EXPECT_EQ(capture_.take_changes(), drawn);
  EXPECT_EQ(capture_.take_changes(), nothing);
}

TEST_F(X11Changes, AWindowThatRepaintsIsReported) {
  scene_.show_window(400, 300, 200, 100);
  EXPECT_TRUE(capture_.take_changes().pixels);
  EXPECT_EQ(capture_.take_changes(), nothing);
  scene_.repaint_window(0xFFFF00);
  EXPECT_EQ(capture_.take_changes(), drawn);
  EXPECT_EQ(capture_.take_changes(), nothing);
}

TEST_F(X11Changes, AMovedPointerAndANewCursorShapeAreReported) {
  scene_.move_pointer(500, 400);
  EXPECT_TRUE(capture_.take_changes().cursor);
  EXPECT_FALSE(capture_.take_changes().any());
  scene_.set_cursor(true);
  EXPECT_TRUE(capture_.take_changes().cursor);
  EXPECT_FALSE(capture_.take_changes().any());
}

// Waiting sleeps on a still screen and wakes for each kind of change, which the next look then
// reports; a pointer that a program places wakes nothing but is still reported by the look.
TEST_F(X11Changes, WaitingSleepsUntilAChangeAndLeavesItToTheLook) {
  EXPECT_FALSE(capture_.wait_for_changes(std::chrono::milliseconds(200)));
  EXPECT_EQ(capture_.take_changes(), nothing);

  struct Case {
    const char* name;
    std::function<void()> change;
    ScreenChanges reported;
  };
  const Case cases[] = {
      {"drawing", [&] { scene_.paint({{100, 100, 50, 50, 0xFF0000}}); }, drawn},
      {"a window", [&] { scene_.show_window(400, 300, 200, 100); }, drawn},
      {"a device's move", [&] { scene_.move_pointer_by_device(700, 500); }, {false, true}},
      {"a new cursor shape", [&] { scene_.set_cursor(true); }, {false, true}},
  };
  for (const auto& c : cases) {
    // The change comes while the look's thread sleeps: a long wait that returns early was woken.
    const auto started = std::chrono::steady_clock::now();
    std::thread changer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      c.change();
    });
    const bool woken = capture_.wait_for_changes(std::chrono::seconds(60));
    changer.join();
    EXPECT_TRUE(woken) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.name;
    // Woken again at once: the change is still there for the look.
    EXPECT_TRUE(capture_.wait_for_changes(std::chrono::seconds(60))) << c.name;
    EXPECT_EQ(capture_.take_changes(), c.reported) << c.name;
    EXPECT_FALSE(capture_.wait_for_changes(std::chrono::milliseconds(100))) << c.name;
  }

  scene_.move_pointer(20, 20);
  EXPECT_TRUE(capture_.take_changes().cursor);
}

TEST_F(X11Changes, EachThreadLooksForItself) {
  scene_.paint({{0, 0, 10, 10, 0xFFFFFF}});
  ScreenChanges other_first{false, false};
  ScreenChanges other_second{true, true};
  std::thread other([&] {
    other_first = capture_.take_changes();
    other_second = capture_.take_changes();
  });
  other.join();
  EXPECT_EQ(other_first, ScreenChanges{});
  EXPECT_EQ(other_second, nothing);
  // This thread's look still has the drawing.
  EXPECT_EQ(capture_.take_changes(), drawn);
}

}  // namespace
}  // namespace kivo::platform

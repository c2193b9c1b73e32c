// The display's change reports on a real X server (the test runs under Xvfb): drawing on the root
// or in a window, a moved pointer and a new cursor shape are each reported once, by the next look
// on the looking thread, and a still screen reports nothing.
#include <gtest/gtest.h>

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

// Capture from a real X server (the test runs under Xvfb, 1920×1080 at depth 24): painted
// rectangles come back exact unscaled and within a small tolerance scaled, the cursor is drawn
// where the pointer is, protocol errors fail the grab instead of ending the process, and threads
// capture side by side over connections of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "remote/capture_gate.h"
#include "remote/capture_screen.h"
#include "frame_pixels.h"
#include "x11_platform.h"
#include "x11_scene.h"

namespace kivo::remote {
namespace {

const std::vector<test_support::SceneRect> painted = {
    {0, 0, 640, 360, 0xFF8000},
    {700, 100, 300, 200, 0x0040FF},
    {1001, 501, 333, 177, 0x12AB34},
    {1600, 900, 320, 180, 0xFFFFFF},
    {50, 700, 500, 300, 0x000000},
};

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(scene_.depth(), 24);
    scene_.paint(painted);
    scene_.set_cursor(false);
  }

  test_support::X11Scene scene_;
  test_support::X11Platform x11_;
  platform::X11ScreenCapture& capture_ = x11_.capture;
};

TEST_F(X11Capture, TheDisplayIsTheInteractiveDesktop) {
  EXPECT_TRUE(check_interactive_desktop());
  EXPECT_EQ(capture_.virtual_screen(), (platform::VirtualScreen{0, 0, 1920, 1080}));
}

TEST_F(X11Capture, UnscaledFrameIsTheScreenExactly) {
  auto frame = capture_screen(1920, 1080);
  ASSERT_TRUE(frame) << frame.error().sentence();
  EXPECT_EQ(frame->layout, (CaptureLayout{0, 0, 1920, 1080, 1920, 1080}));
  ASSERT_EQ(frame->pixels.width, 1920u);
  ASSERT_EQ(frame->pixels.height, 1080u);
  const auto expected = scene_.root_pixels(1920, 1080);
  std::size_t differing = 0;
  for (std::uint32_t y = 0; y < 1080; ++y) {
    for (std::uint32_t x = 0; x < 1920; ++x) {
      differing += pixel(*frame, x, y) != expected[y * 1920 + x] ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0u);
  for (const auto& r : painted) {
    EXPECT_EQ(pixel(*frame, r.x, r.y), r.colour);
    EXPECT_EQ(pixel(*frame, r.x + r.width - 1, r.y + r.height - 1), r.colour);
  }
}

TEST_F(X11Capture, ScaledFrameKeepsTheRectanglesWithinATolerance) {
  auto frame = capture_screen(960, 540);
  ASSERT_TRUE(frame) << frame.error().sentence();
  EXPECT_EQ(frame->layout, (CaptureLayout{0, 0, 1920, 1080, 960, 540}));
  ASSERT_EQ(frame->rgb.size(), 960u * 540 * 3);
  for (const auto& r : painted) {
    // Frame pixels wholly inside the rectangle, one pixel away from its edges.
    for (std::uint32_t y = (r.y + 3) / 2; y < (r.y + r.height - 2) / 2; y += 7) {
      for (std::uint32_t x = (r.x + 3) / 2; x < (r.x + r.width - 2) / 2; x += 7) {
        ASSERT_TRUE(colour_near(pixel(*frame, x, y), r.colour, 2)) << x << "," << y;
      }
    }
  }
  // 1280×720 is 2/3 of the screen: a frame pixel covers 1.5 source pixels a side.
  auto smaller = capture_screen(1280, 720);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(pixel(*smaller, 100, 100), 0xFF8000u);
  EXPECT_EQ(pixel(*smaller, 700, 350), 0x12AB34u);
}

TEST_F(X11Capture, DrawsThePointersCursor) {
  scene_.set_cursor(true);
  scene_.move_pointer(500, 400);
  auto frame = capture_screen(1920, 1080);
  ASSERT_TRUE(frame) << frame.error().sentence();
  // The hotspot (3,5) lies on the pointer.
  EXPECT_EQ(pixel(*frame, 497, 395), 0xFF0000u);
  EXPECT_EQ(pixel(*frame, 512, 410), 0xFF0000u);
  EXPECT_NE(pixel(*frame, 513, 410), 0xFF0000u);
  EXPECT_NE(pixel(*frame, 496, 395), 0xFF0000u);
  auto half = capture_screen(960, 540);
  ASSERT_TRUE(half);
  EXPECT_EQ(pixel(*half, 249, 198), 0xFF0000u);  // 497/2 rounds to 249, 395/2 to 198
  EXPECT_EQ(pixel(*half, 256, 205), 0xFF0000u);  // 8×8
  EXPECT_NE(pixel(*half, 257, 205), 0xFF0000u);
}

TEST_F(X11Capture, AProtocolErrorFailsTheGrabOnly) {
  auto beyond = capture_.grab(platform::VirtualScreen{0, 0, 1921, 1080});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), platform::GrabFault::copy_failed);
  auto outside = capture_.grab(platform::VirtualScreen{-5, 0, 100, 100});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), platform::GrabFault::copy_failed);
  auto whole = capture_.grab(platform::VirtualScreen{0, 0, 1920, 1080});
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)->pixels().width, 1920u);
  EXPECT_TRUE(capture_screen(640, 360));
}

TEST_F(X11Capture, ThreadsCaptureOverConnectionsOfTheirOwn) {
  std::vector<std::uint32_t> corners[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        auto frame = capture_screen(t % 2 == 0 ? 1920 : 960, t % 2 == 0 ? 1080 : 540);
        if (frame) {
          corners[t].push_back(pixel(*frame, 0, 0));
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& c : corners) {
    EXPECT_EQ(c, (std::vector<std::uint32_t>(3, 0xFF8000)));
  }
}

}  // namespace
}  // namespace kivo::remote

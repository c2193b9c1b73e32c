// Where the host puts a window whose size the program changes: centred on its monitor's work
// area, never beyond it. Run on a 1400 x 900 screen as well, where the dashboard's size only just
// fits (Xvfb has no window manager, so the work area is the whole screen).
#include <gtest/gtest.h>

#include <string>

#include "host_harness.h"
#include "window_probe.h"

namespace kivo::test_support {
namespace {

using platform::LogicalSize;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowPtr;

struct Placement {
  PhysicalPosition position;
  PhysicalSize size;
};

Placement placement_of(platform::App& app, platform::NativeHandle handle) {
  settle_window(app, handle);
  return {x_window_position(handle).value_or(PhysicalPosition{-1, -1}),
          x_window_size(handle).value_or(PhysicalSize{})};
}

// The window lies inside the screen and is centred on it (to the pixel GTK rounds to).
void expect_centred(const Placement& placement, PhysicalSize screen, PhysicalSize size) {
  EXPECT_EQ(placement.size, size);
  EXPECT_GE(placement.position.x, 0);
  EXPECT_GE(placement.position.y, 0);
  EXPECT_LE(placement.position.x + placement.size.width, screen.width);
  EXPECT_LE(placement.position.y + placement.size.height, screen.height);
  EXPECT_NEAR(placement.position.x, (screen.width - size.width) / 2, 1);
  EXPECT_NEAR(placement.position.y, (screen.height - size.height) / 2, 1);
}

TEST(WindowPlacement, EverySizeChangeCentresTheWindowOnTheWorkArea) {
  HostHarness harness;
  harness.serve_ready_page("placed", [](platform::App& app, WindowPtr window) {
    const auto handle = window->native_handle();
    const auto screen = x_screen_size();
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(screen.has_value());
    expect_centred(placement_of(app, *handle), *screen, {440, 640});

    // Signed in: the dashboard's size and minimum, then centred, as the mode switch does it.
    {
      SCOPED_TRACE("dashboard");
      EXPECT_TRUE(window->set_size({1100, 760}));
      EXPECT_TRUE(window->set_min_size({900, 620}));
      EXPECT_TRUE(window->center());
      expect_centred(placement_of(app, *handle), *screen, {1100, 760});
    }
    // Signed out: the sign-in form's size comes back, without a minimum.
    {
      SCOPED_TRACE("sign-in");
      EXPECT_TRUE(window->set_min_size({0, 0}));
      EXPECT_TRUE(window->set_size({440, 640}));
      EXPECT_TRUE(window->center());
      expect_centred(placement_of(app, *handle), *screen, {440, 640});
    }
    // A size change alone (the customer's two heights) places the window again too.
    {
      SCOPED_TRACE("size alone");
      EXPECT_TRUE(window->set_size({680, 660}));
      expect_centred(placement_of(app, *handle), *screen, {680, 660});
    }
    // Larger than the screen: the window takes the work area and no more.
    {
      SCOPED_TRACE("larger than the screen");
      EXPECT_TRUE(window->set_size(
          {static_cast<double>(screen->width + 200), static_cast<double>(screen->height + 100)}));
      expect_centred(placement_of(app, *handle), *screen, *screen);
    }
    app.exit(0);
  });
  auto config = harness.config("placed.html");
  auto& spec = config.windows.front();
  spec.resizable = false;  // as the main window is
  spec.decorations = false;
  spec.size = {440, 640};
  spec.center = true;
  EXPECT_EQ(harness.run(std::move(config)), 0);
}

}  // namespace
}  // namespace kivo::test_support

// The privacy cover's X11 display under Xvfb: its windows show where they are placed and capture
// sees them, the affinity that would hide them is refused, and a start ends with the refusal
// sentence and no window left.
#include <gtest/gtest.h>

#include "remote/privacy_cover.h"
#include "remote/privacy_cover_signal.h"
#include "x11_platform.h"
#include "x11_scene.h"

namespace kivo::remote {
namespace {

using platform::CoverRect;

class X11Privacy : public ::testing::Test {
 protected:
  test_support::X11Scene scene_;
  test_support::X11Platform x11_;
  platform::X11PrivacyScreen& screen_ = x11_.privacy;
};

TEST_F(X11Privacy, WindowsShowToCaptureAndCannotBeExcluded) {
  const int before = scene_.root_children();
  {
    auto display = screen_.open();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->virtual_screen(), (CoverRect{0, 0, 1920, 1080}));
    const CoverRect probe{24, 24, 300, 120};
    auto window = display->create_window({probe, 0x705221, false});
    ASSERT_TRUE(window);
    EXPECT_EQ(display->visible_rect(*window), std::nullopt);  // hidden until placed
    ASSERT_TRUE(display->place(*window, probe));
    ASSERT_TRUE(display->flush());
    EXPECT_EQ(display->visible_rect(*window), probe);
    EXPECT_EQ(display->sample_pixel(40, 40), 0x705221u);
    EXPECT_EQ(display->sample_pixel(308, 128), 0x705221u);
    EXPECT_NE(display->sample_pixel(330, 150), 0x705221u);
    EXPECT_FALSE(display->set_capture_affinity(*window, platform::exclude_from_capture));
    EXPECT_EQ(display->capture_affinity(*window), 0u);
    EXPECT_EQ(scene_.root_children(), before + 1);
    display->destroy(*window);
    EXPECT_EQ(display->visible_rect(*window), std::nullopt);
  }
  EXPECT_EQ(scene_.root_children(), before);
}

TEST_F(X11Privacy, TheCoverIsRefusedAndNoWindowStays) {
  privacy_cover_ended_locally = false;
  const int before = scene_.root_children();
  auto started = set_privacy_cover(true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().sentence(), cover_not_excluded_sentence);
  EXPECT_FALSE(cover_active());
  EXPECT_FALSE(privacy_cover_ended_locally);
  EXPECT_EQ(scene_.root_children(), before);
  EXPECT_TRUE(set_privacy_cover(false));
}

}  // namespace
}  // namespace kivo::remote

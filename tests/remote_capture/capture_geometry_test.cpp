// The layout of the virtual screen the fake reports, fitted into a box: negative origins, sizes
// the display should never give, and edges past the signed 32-bit range.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "remote/capture_geometry.h"
#include "support/fake_screen_capture.h"

namespace kivo::remote {
namespace {

using platform::VirtualScreen;
using test_support::FakeCapturePlatform;

// These limits put screen edges at the two ends of the signed 32-bit range.
constexpr std::int32_t max_i32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t min_i32 = std::numeric_limits<std::int32_t>::min();

// The layout keeps the screen's origin and size and adds a frame fitted into the box with its
// proportions kept. For example, 3200 × 2104 into 1280 × 720 is limited by height: 3200 × 720 /
// 2104 ≈ 1095.05, giving 1095 × 720. The max_i32 − 1920 row puts the far edge exactly at the int32
// maximum, which is still accepted.
TEST(CaptureGeometry, FitsTheVirtualScreenWithItsOrigin) {
  struct Case {
    VirtualScreen screen;
    std::uint32_t box_width, box_height;
    CaptureLayout layout;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 1920, 1080, {0, 0, 1920, 1080, 1920, 1080}},
      {{-1920, 0, 3840, 1080}, 1920, 1080, {-1920, 0, 3840, 1080, 1920, 540}},
      {{-1280, -1024, 3200, 2104}, 1280, 720, {-1280, -1024, 3200, 2104, 1095, 720}},
      {{min_i32, min_i32, 131072, 131072}, 640, 360, {min_i32, min_i32, 131072, 131072, 360, 360}},
      {{max_i32 - 1920, 0, 1920, 1080}, 960, 540, {max_i32 - 1920, 0, 1920, 1080, 960, 540}},
  };
  FakeCapturePlatform fakes;
  for (const auto& c : cases) {
    // capture_geometry reads whatever screen the fake reports, or none when it is given
    // std::nullopt.
    fakes.capture.set_screen(c.screen);
    auto layout = capture_geometry(c.box_width, c.box_height);
    ASSERT_TRUE(layout) << layout.error().sentence();
    EXPECT_EQ(*layout, c.layout) << c.screen.x << "," << c.screen.y;
  }
}

// A missing screen or a non-positive side gives the nothing sentence, and sides above 131072 give
// bad_sides. A box outside 1..4096 × 1..2160 gives bad_box. A far edge past the int32 maximum
// gives too_large; for example, max_i32 − 1919 + 1920 is one past it.
TEST(CaptureGeometry, RefusesScreensItCannotCapture) {
  constexpr std::string_view nothing = "O Windows não retornou uma área de trabalho capturável.";
  constexpr std::string_view too_large = "A disposição dos monitores excedeu o limite de captura.";
  constexpr std::string_view bad_sides = "A área de trabalho não possui dimensões válidas para captura.";
  constexpr std::string_view bad_box = "O limite de captura deve estar entre 1×1 e 4096×2160.";
  struct Case {
    std::optional<VirtualScreen> screen;
    std::uint32_t box_width, box_height;
    std::string_view sentence;
  };
  const Case cases[] = {
      {std::nullopt, 1920, 1080, nothing},
      {VirtualScreen{0, 0, 0, 1080}, 1920, 1080, nothing},
      {VirtualScreen{0, 0, 1920, -1}, 1920, 1080, nothing},
      {VirtualScreen{0, 0, -1920, -1080}, 1920, 1080, nothing},
      {VirtualScreen{0, 0, 131073, 1080}, 1920, 1080, bad_sides},
      {VirtualScreen{0, 0, max_i32, max_i32}, 1920, 1080, bad_sides},
      {VirtualScreen{0, 0, 1920, 1080}, 0, 0, bad_box},
      {VirtualScreen{0, 0, 1920, 1080}, 4097, 100, bad_box},
      {VirtualScreen{max_i32 - 1919, 0, 1920, 1080}, 1920, 1080, too_large},
      {VirtualScreen{0, max_i32, 1920, 1080}, 1920, 1080, too_large},
      {VirtualScreen{max_i32, max_i32, 131072, 131072}, 1920, 1080, too_large},
  };
  FakeCapturePlatform fakes;
  for (const auto& c : cases) {
    fakes.capture.set_screen(c.screen);
    auto layout = capture_geometry(c.box_width, c.box_height);
    ASSERT_FALSE(layout) << c.sentence;
    EXPECT_EQ(layout.error().sentence(), c.sentence);
  }
}

}  // namespace
}  // namespace kivo::remote

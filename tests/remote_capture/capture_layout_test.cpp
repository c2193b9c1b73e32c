// The fitting rule of a virtual screen into a stream profile's box, and the layout invariants.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "remote/capture_layout.h"

namespace kivo::remote {
namespace {

constexpr std::string_view bad_desktop = "A área de trabalho não possui dimensões válidas para captura.";
constexpr std::string_view bad_box = "O limite de captura deve estar entre 1×1 e 4096×2160.";

struct FitCase {
  std::uint32_t vw, vh, bw, bh;
  std::uint32_t fw, fh;
};

TEST(FitCaptureSize, KeepsProportionsWithoutEnlarging) {
  const FitCase cases[] = {
      {3840, 2160, 1920, 1080, 1920, 1080},  // same proportions: a tie, the width limits
      {2560, 1440, 1280, 720, 1280, 720},
      {1280, 1024, 1920, 1080, 1280, 1024},  // fits: never enlarged
      {1920, 1080, 1920, 1080, 1920, 1080},
      {3440, 1440, 1920, 1080, 1920, 803},   // wide: the width limits, rounding down
      {1080, 1920, 1920, 1080, 607, 1080},   // portrait: the height limits
      {3840, 1080, 1920, 1080, 1920, 540},   // two monitors side by side
      {1366, 768, 960, 540, 960, 539},
      {1921, 1080, 1920, 1080, 1920, 1079},  // one side over: still scaled
      {131072, 1, 1, 1, 1, 1},               // a quotient of 0 becomes 1
      {1, 131072, 4096, 2160, 1, 2160},
      {131072, 131072, 4096, 2160, 2160, 2160},
      {4096, 2160, 4096, 2160, 4096, 2160},
  };
  for (const auto& c : cases) {
    auto fitted = fit_capture_size(c.vw, c.vh, c.bw, c.bh);
    ASSERT_TRUE(fitted) << c.vw << "x" << c.vh << " into " << c.bw << "x" << c.bh;
    EXPECT_EQ(*fitted, (FrameSize{c.fw, c.fh}))
        << c.vw << "x" << c.vh << " into " << c.bw << "x" << c.bh << " gave " << fitted->width
        << "x" << fitted->height;
    EXPECT_LE(fitted->width, c.bw);
    EXPECT_LE(fitted->height, c.bh);
  }
}

struct RefusedFit {
  std::uint32_t vw, vh, bw, bh;
  std::string_view sentence;
};

TEST(FitCaptureSize, RefusesSidesOutOfRangeDesktopFirst) {
  const RefusedFit cases[] = {
      {1920, 1080, 0, 0, bad_box},
      {1920, 1080, 4097, 100, bad_box},
      {1920, 1080, 100, 2161, bad_box},
      {1920, 1080, 100, 0, bad_box},
      {131073, 1080, 1920, 1080, bad_desktop},
      {1920, 131073, 1920, 1080, bad_desktop},
      {0, 1080, 1920, 1080, bad_desktop},
      {1920, 0, 0, 0, bad_desktop},  // both wrong: the desktop is named first
  };
  for (const auto& c : cases) {
    auto fitted = fit_capture_size(c.vw, c.vh, c.bw, c.bh);
    ASSERT_FALSE(fitted) << c.vw << "x" << c.vh << " into " << c.bw << "x" << c.bh;
    EXPECT_EQ(fitted.error().sentence(), c.sentence);
  }
}

TEST(CaptureLayout, ValidOnlyWithinItsInvariants) {
  constexpr std::int32_t max_i32 = std::numeric_limits<std::int32_t>::max();
  const CaptureLayout good{-1920, -200, 3840, 1280, 1920, 640};
  EXPECT_TRUE(capture_layout_is_valid(good));

  struct Case {
    CaptureLayout layout;
    bool valid;
  };
  const Case cases[] = {
      {{max_i32 - 1920, 0, 1920, 1080, 1920, 1080}, true},  // far edge exactly at the limit
      {{max_i32 - 1919, 0, 1920, 1080, 1920, 1080}, false},
      {{0, max_i32 - 1079, 1920, 1080, 1920, 1080}, false},
      {{0, 0, 1920, 1080, 1921, 1080}, false},  // frame larger than the desktop
      {{0, 0, 1920, 1080, 1920, 1081}, false},
      {{0, 0, 8192, 4096, 4097, 2048}, false},  // frame wider than any frame
      {{0, 0, 8192, 4096, 4096, 2161}, false},
      {{0, 0, 0, 1080, 0, 1080}, false},
      {{0, 0, 131073, 1080, 1920, 1080}, false},
      {{0, 0, 1920, 1080, 0, 540}, false},
      {{std::numeric_limits<std::int32_t>::min(), 0, 131072, 1, 4096, 1}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_layout_is_valid(c.layout), c.valid)
        << c.layout.origin_x << "," << c.layout.origin_y << " " << c.layout.virtual_width << "x"
        << c.layout.virtual_height << " -> " << c.layout.frame_width << "x"
        << c.layout.frame_height;
  }
}

}  // namespace
}  // namespace kivo::remote

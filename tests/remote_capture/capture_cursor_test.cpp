// Where and how large the cursor goes into a frame, and how its picture is painted.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "remote/capture_cursor.h"
#include "frame_pixels.h"

namespace kivo::remote {
namespace {

using platform::CursorImage;

// Builds a cursor at (x, y) whose width × height pixels all hold the one ARGB value argb, with
// every other CursorImage field left at its default; tests then overwrite pixels or flags.
CursorImage colour_cursor(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                          std::uint32_t argb = 0xFFFF0000) {
  CursorImage c;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  // The pixel count is taken in size_t, so width × height cannot overflow 32-bit arithmetic.
  c.pixels.assign(static_cast<std::size_t>(width) * height, argb);
  return c;
}

// Each expected placement is the cursor's position less its hotspot, taken relative to the layout
// origin and multiplied by frame size over virtual size. For the hotspot at half scale that gives
// (100 − 10) × 0.5 = 45 and (50 − 4) × 0.5 = 23. A hidden cursor, a zero side or a side above 1024
// gives no placement.
TEST(PlaceCursor, FollowsTheLayoutsScale) {
  const CaptureLayout full{0, 0, 1920, 1080, 1920, 1080};
  const CaptureLayout half{0, 0, 1920, 1080, 960, 540};
  const CaptureLayout offset{-1920, -100, 3840, 1180, 1920, 590};

  struct Case {
    CursorImage cursor;
    CaptureLayout layout;
    std::optional<CursorPlacement> placement;
  };
  CursorImage hotspot = colour_cursor(100, 50, 32, 32);
  hotspot.hotspot_x = 10;
  hotspot.hotspot_y = 4;
  CursorImage hidden = colour_cursor(100, 50, 32, 32);
  hidden.showing = false;
  CursorImage mono = colour_cursor(100, 50, 32, 64, 0);
  mono.monochrome = true;
  CursorImage mono_big = colour_cursor(0, 0, 32, 2050, 0);
  mono_big.monochrome = true;
  // In the offset layout the scale is 1920 / 3840 = 0.5. A cursor at (−1, −1) therefore sits at
  // (1919, 99) from the origin and lands at 959.5, 49.5, rounded away from zero to (960, 50). The
  // monochrome 32 × 64 mask counts as 32 high.
  const Case cases[] = {
      {colour_cursor(100, 50, 32, 32), full, CursorPlacement{100, 50, 32, 32}},
      {hotspot, full, CursorPlacement{90, 46, 32, 32}},
      {hotspot, half, CursorPlacement{45, 23, 16, 16}},
      {hidden, full, std::nullopt},
      {colour_cursor(0, 0, 2048, 2048), full, std::nullopt},
      {colour_cursor(0, 0, 1025, 16), full, std::nullopt},
      {colour_cursor(0, 0, 1024, 1024), full, CursorPlacement{0, 0, 1024, 1024}},
      {colour_cursor(0, 0, 0, 16), full, std::nullopt},
      {mono, full, CursorPlacement{100, 50, 32, 32}},  // the mask holds two halves
      {mono, half, CursorPlacement{50, 25, 16, 16}},
      {mono_big, full, std::nullopt},  // 1025 high once halved
      {colour_cursor(0, 0, 1, 1), half, CursorPlacement{0, 0, 1, 1}},  // at least 1×1
      {colour_cursor(-1920, -100, 32, 32), offset, CursorPlacement{0, 0, 16, 16}},
      {colour_cursor(-1, -1, 32, 32), offset, CursorPlacement{960, 50, 16, 16}},
      // Half away from zero: 3 × 0.5 = 1.5 → 2 and −3 × 0.5 = −1.5 → −2.
      {colour_cursor(3, -3, 3, 3), half, CursorPlacement{2, -2, 2, 2}},
  };
  // The failure message prints the cursor's position and size so that the failing row can be
  // found.
  for (const auto& c : cases) {
    EXPECT_EQ(place_cursor(c.cursor, c.layout), c.placement)
        << c.cursor.x << "," << c.cursor.y << " " << c.cursor.width << "x" << c.cursor.height;
  }
}

// With the origin at the int32 minimum, the cursor at the maximum and a hotspot of the minimum, x
// − hotspot − origin lies far beyond int32. The placement must clamp both coordinates to the
// maximum rather than wrap. The scale is 1, so only the subtraction matters.
TEST(PlaceCursor, SaturatesFarPositions) {
  constexpr auto max_i32 = std::numeric_limits<std::int32_t>::max();
  constexpr auto min_i32 = std::numeric_limits<std::int32_t>::min();
  const CaptureLayout layout{min_i32, min_i32, 4096, 2160, 4096, 2160};
  CursorImage far = colour_cursor(max_i32, max_i32, 8, 8);
  far.hotspot_x = min_i32;
  auto placement = place_cursor(far, layout);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->x, max_i32);
  EXPECT_EQ(placement->y, max_i32);
}

// Builds a frame of tightly packed three-byte pixels with every byte equal to level, its size
// computed in size_t.
std::vector<std::uint8_t> grey_frame(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  return std::vector<std::uint8_t>(std::size_t{width} * height * 3, level);
}

// The 2 × 2 premultiplied picture holds opaque green, fully transparent, half-alpha red and opaque
// blue, in row order.
TEST(PaintCursor, BlendsByAlphaAndClipsToTheFrame) {
  const CaptureLayout layout{0, 0, 8, 8, 8, 8};
  auto rgb = grey_frame(8, 8, 100);
  CursorImage cursor = colour_cursor(0, 0, 2, 2);
  cursor.pixels = {0xFF00FF00, 0x00000000, 0x80800000, 0xFF0000FF};  // premultiplied
  // At a 4 × 4 placement each source pixel covers 2 × 2 frame pixels. Frame pixels (6..7, 6..7)
  // all come from source (0, 0), and the rest falls past the 8 × 8 frame.
  paint_cursor(cursor, {6, 6, 4, 4}, layout, rgb.data());  // stretched ×2, half outside
  EXPECT_EQ(rgb_pixel(rgb.data(), 8, 6, 6), 0x00FF00u);
  EXPECT_EQ(rgb_pixel(rgb.data(), 8, 7, 7), 0x00FF00u);
  EXPECT_EQ(rgb_pixel(rgb.data(), 8, 5, 5), 0x646464u);  // untouched
  // Placed at (−1, −1) at its own size, frame (0, 0) takes source (1, 1), while frame (1, 0) lies
  // outside the placement's columns −1..0.
  paint_cursor(cursor, {-1, -1, 2, 2}, layout, rgb.data());
  // Only the picture's last pixel lands inside: opaque blue.
  EXPECT_EQ(rgb_pixel(rgb.data(), 8, 0, 0), 0x0000FFu);
  EXPECT_EQ(rgb_pixel(rgb.data(), 8, 1, 0), 0x646464u);
  // Unscaled at (2, 2), source (1, 0) is the transparent pixel at frame (3, 2), and source (0, 1)
  // is the half-alpha red at frame (2, 3). There 100 × 127 / 255 ≈ 49.8 rounds to 50 (0x32), and
  // 128 + 49.8 rounds to 178 (0xB2).
  paint_cursor(cursor, {2, 2, 2, 2}, layout, rgb.data());
  EXPECT_EQ(rgb_pixel(rgb.data(), 8, 3, 2), 0x646464u);  // transparent
  // Half-transparent red over grey 100: 128 + 100 × 127 / 255, and 100 × 127 / 255.
  EXPECT_EQ(rgb_pixel(rgb.data(), 8, 2, 3), 0xB23232u);
}

// The mask is 4 × 2, so it is placed as 4 × 1. AND bits {1, 0, 0, 1} over XOR bits {0, 0, 1, 1}
// leave the first pixel and make the others black, white, and 0x40 XOR 0xFF = 0xBF on each
// channel.
TEST(PaintCursor, AppliesMonochromeMasks) {
  const CaptureLayout layout{0, 0, 4, 1, 4, 1};
  auto rgb = grey_frame(4, 1, 0x40);
  CursorImage cursor = colour_cursor(0, 0, 4, 2, 0);
  cursor.monochrome = true;
  // AND row, then XOR row: keep, black, white, inverted.
  cursor.pixels = {1, 0, 0, 1, 0, 0, 1, 1};
  paint_cursor(cursor, {0, 0, 4, 1}, layout, rgb.data());
  EXPECT_EQ(rgb_pixel(rgb.data(), 4, 0, 0), 0x404040u);
  EXPECT_EQ(rgb_pixel(rgb.data(), 4, 1, 0), 0x000000u);
  EXPECT_EQ(rgb_pixel(rgb.data(), 4, 2, 0), 0xFFFFFFu);
  EXPECT_EQ(rgb_pixel(rgb.data(), 4, 3, 0), 0xBFBFBFu);
}

// Three pixels for a 2 × 2 picture: the painter must leave every frame byte as it was.
TEST(PaintCursor, IgnoresAPictureOfTheWrongSize) {
  const CaptureLayout layout{0, 0, 4, 4, 4, 4};
  auto rgb = grey_frame(4, 4, 7);
  CursorImage cursor = colour_cursor(0, 0, 2, 2);
  cursor.pixels.pop_back();
  paint_cursor(cursor, {0, 0, 2, 2}, layout, rgb.data());
  EXPECT_EQ(rgb, grey_frame(4, 4, 7));
}

// The cursor is first painted into a plain RGB frame as the reference. It is then painted into
// BGRX and XRGB frames with padded rows, and each pixel, read back through channel_offsets, must
// match the reference. The placement spans columns 5..8, so its right column is clipped on every
// path.
TEST(PaintCursor, PaintsTheDisplaysFourBytePixelsAsPackedOnes) {
  const CaptureLayout layout{0, 0, 8, 8, 8, 8};
  CursorImage cursor = colour_cursor(0, 0, 2, 2);
  cursor.pixels = {0xFF00FF00, 0x00000000, 0x80800000, 0xFF0000FF};
  auto rgb = grey_frame(8, 8, 100);
  paint_cursor(cursor, {5, 3, 4, 4}, layout, rgb.data());
  for (const auto order : {PixelOrder::bgrx, PixelOrder::xrgb}) {
    // Each row holds 44 bytes: 32 for the pixels and 12 of padding that the painter must not
    // touch.
    const std::size_t stride = 8 * 4 + 12;
    std::vector<std::uint8_t> bytes(stride * 8, 100);
    const FramePixels frame{bytes.data(), 8, 8, stride, bytes.size(), order};
    paint_cursor(cursor, {5, 3, 4, 4}, frame);
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) {
        const std::uint8_t* p = &bytes[y * stride + x * 4];
        const ChannelOffsets at = channel_offsets(order);
        const std::uint32_t got = (std::uint32_t{p[at.red]} << 16) |
                                  (std::uint32_t{p[at.green]} << 8) | p[at.blue];
        ASSERT_EQ(got, rgb_pixel(rgb.data(), 8, x, y)) << x << "," << y;
      }
    }
    // The unused byte and the padding stay as they were.
    const int unused = order == PixelOrder::bgrx ? 3 : 0;
    EXPECT_EQ(bytes[4 * stride + 6 * 4 + unused], 100);
    // Offset 8 × 4 is the first padding byte of row 4, just past the clipped column.
    EXPECT_EQ(bytes[4 * stride + 8 * 4], 100);
  }
}

}  // namespace
}  // namespace kivo::remote

// Grabbed pixels into RGB: every pixel layout a display may use, rows padded beyond their width,
// and area averaging that keeps flat areas exact and mixes the pixels a frame pixel covers by
// their share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "remote/capture_pixels.h"

namespace kivo::remote {
namespace {

using platform::PixelFormat;
using platform::PixelView;

// A picture of 0xRRGGBB values packed the way a display of the given format holds it, each row
// followed by `padding` bytes of noise.
struct Packed {
  // view.data points into bytes, so the view is usable only while this object's vector still holds
  // that buffer.
  std::vector<std::uint8_t> bytes;
  PixelView view;
};

// Places an 8-bit value into the bit run of mask, where shift is the run's lowest bit and bits is
// its length. Runs of eight or more bits take the value shifted up, so 0xFF in a 10-bit run
// becomes 0x3FC. Shorter runs scale with rounding, so 128 in five bits is (128 × 31 + 127) / 255 =
// 16. The mask must be non-zero.
std::uint32_t pack(std::uint32_t value, std::uint32_t mask) {
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  int bits = 0;
  while (((mask >> (shift + bits)) & 1) != 0) ++bits;
  const std::uint32_t max = (1u << bits) - 1;
  return ((bits >= 8 ? value << (bits - 8) : (value * max + 127) / 255) << shift) & mask;
}

// Each row is width × bytes_per_pixel bytes followed by padding bytes, all first filled with 0x5A
// so that the padding reads as noise. Each pixel's packed value is written low byte first, or high
// byte first when the format is big-endian.
Packed packed(const std::vector<std::uint32_t>& rgb, std::uint32_t width, std::uint32_t height,
              PixelFormat format, std::size_t padding = 5) {
  Packed p;
  const std::size_t stride = std::size_t{width} * format.bytes_per_pixel + padding;
  p.bytes.assign(stride * height, 0x5A);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t c = rgb[y * width + x];
      const std::uint32_t v = pack(c >> 16, format.red_mask) | pack((c >> 8) & 0xff, format.green_mask) |
                              pack(c & 0xff, format.blue_mask);
      for (int i = 0; i < format.bytes_per_pixel; ++i) {
        // For three big-endian bytes, i = 0 takes shift 16, the top byte, and i = 2 takes shift 0.
        const int shift = 8 * (format.big_endian ? format.bytes_per_pixel - 1 - i : i);
        p.bytes[y * stride + x * format.bytes_per_pixel + i] = static_cast<std::uint8_t>(v >> shift);
      }
    }
  }
  // The view carries the padded stride, so readers must step rows by stride rather than by width.
  p.view = PixelView{p.bytes.data(), width, height, stride, format};
  return p;
}

// Builds the expected output: three bytes a pixel (red, green, blue) with no padding between rows.
std::vector<std::uint8_t> rgb_bytes(const std::vector<std::uint32_t>& rgb) {
  std::vector<std::uint8_t> out;
  for (auto c : rgb) {
    out.push_back(static_cast<std::uint8_t>(c >> 16));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

// Eight colours with full, empty and mixed channels go through three- and four-byte formats in
// both byte orders, with red and blue swapped, and with 10-bit channels. Every one must come back
// byte for byte.
TEST(ConvertToRgb, ReadsEveryPixelLayoutByItsMasks) {
  const std::vector<std::uint32_t> picture = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456,
                                              0xFFFFFF, 0x000000, 0x80C040, 0x0A0B0C};
  const PixelFormat exact_formats[] = {
      {4, false, 0xFF0000, 0xFF00, 0xFF},        // the usual 24-bit depth
      {4, true, 0xFF0000, 0xFF00, 0xFF},
      {4, false, 0xFF, 0xFF00, 0xFF0000},        // red and blue swapped
      {3, false, 0xFF0000, 0xFF00, 0xFF},
      {3, true, 0xFF0000, 0xFF00, 0xFF},
      {4, false, 0x3FF00000, 0xFFC00, 0x3FF},    // 10 bits a colour
  };
  for (const auto& format : exact_formats) {
    auto p = packed(picture, 4, 2, format);
    ASSERT_TRUE(pixel_view_is_readable(p.view));
    std::vector<std::uint8_t> rgb(4 * 2 * 3);
    convert_to_rgb(p.view, rgb.data());
    EXPECT_EQ(rgb, rgb_bytes(picture)) << format.bytes_per_pixel << " " << format.red_mask;
  }
}

// In 5-6-5, 0x80 packs as 16 of 31 for red and blue and as (128 × 63 + 127) / 255 = 32 of 63 for
// green. So the last pixel is checked only within 4, while the first five pixels, bytes 0..14,
// must be exact.
TEST(ConvertToRgb, WidensShortColoursToTheFullRange) {
  // 16-bit 5-6-5: full and empty colours come back exact, others within one step.
  const PixelFormat format{2, false, 0xF800, 0x07E0, 0x001F};
  const std::vector<std::uint32_t> picture = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};
  auto p = packed(picture, 3, 2, format);
  ASSERT_TRUE(pixel_view_is_readable(p.view));
  std::vector<std::uint8_t> rgb(3 * 2 * 3);
  convert_to_rgb(p.view, rgb.data());
  const auto expected = rgb_bytes(picture);
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(rgb[i], expected[i]) << i;
  }
  for (std::size_t i = 15; i < 18; ++i) {
    EXPECT_NEAR(rgb[i], 0x80, 4) << i;
  }
}

TEST(PixelViewIsReadable, RefusesLayoutsItCannotRead) {
  std::vector<std::uint8_t> bytes(64);
  // This 4-wide view with stride 16 passes; each lambda changes one field of a copy to show one
  // layout that is refused.
  const PixelView good{bytes.data(), 4, 2, 16, {}};
  EXPECT_TRUE(pixel_view_is_readable(good));
  auto with = [&](auto change) {
    PixelView v = good;
    change(v);
    return pixel_view_is_readable(v);
  };
  EXPECT_FALSE(with([](PixelView& v) { v.data = nullptr; }));
  EXPECT_FALSE(with([](PixelView& v) { v.stride = 15; }));
  EXPECT_FALSE(with([](PixelView& v) { v.format.bytes_per_pixel = 0; }));
  EXPECT_FALSE(with([](PixelView& v) { v.format.bytes_per_pixel = 5; }));
  EXPECT_FALSE(with([](PixelView& v) { v.format.red_mask = 0; }));
  EXPECT_FALSE(with([](PixelView& v) { v.format.green_mask = 0xF0F0; }));   // not one run
  EXPECT_FALSE(with([](PixelView& v) { v.format.blue_mask = 0x1FFFF; }));   // 17 bits
  EXPECT_FALSE(with([](PixelView& v) {
    v.format.bytes_per_pixel = 2;  // the masks lie beyond two bytes
    v.stride = 8;
  }));
}

// Source column bounds fall every 80 / 13 ≈ 6.15 columns and row bounds every 60 / 7 ≈ 8.57 rows.
// So frame column 5 (30.8..36.9) and frame row 2 (17.1..25.7) lie wholly in the top-left quarter.
TEST(ScaleToRgb, KeepsFlatAreasExact) {
  // Four flat quarters of 40×30 into 13×7: every frame pixel wholly inside a quarter keeps its
  // colour exactly; those on a border mix the two.
  const std::uint32_t width = 80;
  const std::uint32_t height = 60;
  std::vector<std::uint32_t> picture(width * height);
  const std::uint32_t quarters[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The quarter index is 0 or 2 by row, plus 1 by column: red top-left, green top-right, blue
      // bottom-left, white bottom-right.
      picture[y * width + x] = quarters[(y >= 30 ? 2 : 0) + (x >= 40 ? 1 : 0)];
    }
  }
  auto p = packed(picture, width, height, {});
  const std::uint32_t fw = 13;
  const std::uint32_t fh = 7;
  std::vector<std::uint8_t> rgb(fw * fh * 3);
  ASSERT_TRUE(scale_to_rgb(p.view, fw, fh, rgb.data()));
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* q = &rgb[(y * fw + x) * 3];
    return (std::uint32_t{q[0]} << 16) | (std::uint32_t{q[1]} << 8) | q[2];
  };
  EXPECT_EQ(at(0, 0), 0xFF0000u);
  EXPECT_EQ(at(5, 2), 0xFF0000u);
  EXPECT_EQ(at(7, 0), 0x00FF00u);
  EXPECT_EQ(at(12, 2), 0x00FF00u);
  EXPECT_EQ(at(0, 4), 0x0000FFu);
  EXPECT_EQ(at(12, 6), 0xFFFFFFu);
  // Frame column 6 covers source columns 36.9..43.1: half red, half green.
  const std::uint32_t mixed = at(6, 0);
  // Column 6 spans 36.9..43.1 with the split at 40, so red and green each take close to half of
  // 255, checked within 3.
  EXPECT_NEAR(static_cast<int>(mixed >> 16), 128, 3);
  EXPECT_NEAR(static_cast<int>((mixed >> 8) & 0xff), 127, 3);
  EXPECT_EQ(mixed & 0xff, 0u);
}

TEST(ScaleToRgb, AveragesTheCoveredAreaByShare) {
  // 3×1 into 2×1: the frame's first pixel is source 0 whole and half of source 1.
  const std::vector<std::uint32_t> picture = {0x000000, 0x960000, 0xFF0000};
  auto p = packed(picture, 3, 1, {});
  std::vector<std::uint8_t> rgb(2 * 3);
  ASSERT_TRUE(scale_to_rgb(p.view, 2, 1, rgb.data()));
  EXPECT_EQ(rgb[0], 50);   // (0 × 1 + 150 × 0.5) / 1.5
  EXPECT_EQ(rgb[3], 220);  // (150 × 0.5 + 255 × 1) / 1.5
  // 2×2 into 1×1: the plain mean, rounded.
  const std::vector<std::uint32_t> square = {0x000000, 0x0000FF, 0x00FF00, 0x0101FF};
  // The channel means are 0, (255 + 1) / 4 = 64 and (255 + 255) / 4 = 127.5, which rounds to 128.
  auto q = packed(square, 2, 2, {});
  std::vector<std::uint8_t> one(3);
  ASSERT_TRUE(scale_to_rgb(q.view, 1, 1, one.data()));
  EXPECT_EQ(one, (std::vector<std::uint8_t>{0, 64, 128}));
}

// The exact mean of the covered area, in doubles.
std::vector<double> area_mean(const std::vector<std::uint32_t>& picture, std::uint32_t width,
                              std::uint32_t height, std::uint32_t fw, std::uint32_t fh) {
  // Each source pixel is weighted by the overlap of its unit square with the frame pixel's box
  // [i·sx, (i+1)·sx) × [j·sy, (j+1)·sy). The weighted sum is then divided by the box area sx·sy.
  std::vector<double> out;
  const double sx = static_cast<double>(width) / fw;
  const double sy = static_cast<double>(height) / fh;
  for (std::uint32_t j = 0; j < fh; ++j) {
    for (std::uint32_t i = 0; i < fw; ++i) {
      double sum[3] = {0, 0, 0};
      for (std::uint32_t y = 0; y < height; ++y) {
        const double cover_y = std::max(0.0, std::min(y + 1.0, (j + 1) * sy) - std::max(double(y), j * sy));
        // Rows with no vertical overlap skip the column loop entirely.
        for (std::uint32_t x = 0; x < width && cover_y > 0; ++x) {
          const double cover_x = std::max(0.0, std::min(x + 1.0, (i + 1) * sx) - std::max(double(x), i * sx));
          const std::uint32_t c = picture[y * width + x];
          for (int k = 0; k < 3; ++k) {
            // k = 0, 1 and 2 shift by 16, 8 and 0, reading red, green and blue.
            sum[k] += cover_x * cover_y * ((c >> (16 - 8 * k)) & 0xff);
          }
        }
      }
      for (double v : sum) {
        out.push_back(v / (sx * sy));
      }
    }
  }
  return out;
}

// Pseudo-random pictures at several ratios, including 64 × 64 into 1 × 1 and 97 × 3 into 96 × 2,
// are scaled from three formats. Every channel must stay within 1 of the exact area mean.
TEST(ScaleToRgb, MatchesTheExactAreaMeanForAnyRatio) {
  struct Case {
    std::uint32_t width, height, fw, fh;
  };
  const Case cases[] = {{5, 4, 3, 2}, {7, 7, 2, 5}, {30, 17, 20, 11}, {40, 9, 13, 9},
                        {64, 64, 1, 1}, {97, 3, 96, 2}};
  std::uint32_t seed = 12345;
  for (const auto& c : cases) {
    std::vector<std::uint32_t> picture(c.width * c.height);
    for (auto& p : picture) {
      // Each step of this linear congruential generator wraps in unsigned arithmetic. The colour
      // takes the 24 bits above the lowest eight.
      seed = seed * 1103515245 + 12345;
      p = (seed >> 8) & 0xFFFFFF;
    }
    for (const PixelFormat& format :
         {PixelFormat{}, PixelFormat{4, true, 0xFF0000, 0xFF00, 0xFF},
          PixelFormat{3, false, 0xFF0000, 0xFF00, 0xFF}}) {
      auto p = packed(picture, c.width, c.height, format);
      std::vector<std::uint8_t> rgb(c.fw * c.fh * 3);
      ASSERT_TRUE(scale_to_rgb(p.view, c.fw, c.fh, rgb.data()));
      const auto expected = area_mean(picture, c.width, c.height, c.fw, c.fh);
      for (std::size_t i = 0; i < rgb.size(); ++i) {
        ASSERT_NEAR(rgb[i], expected[i], 1.0)
            << c.width << "x" << c.height << " -> " << c.fw << "x" << c.fh << " at " << i;
      }
    }
  }
}

// When the frame size equals the source size, scaling must give exactly the conversion's bytes.
// The picture is filled from each index times a constant, masked to 24 bits.
TEST(ScaleToRgb, SameSizeIsTheConversion) {
  std::vector<std::uint32_t> picture(17 * 9);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    picture[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
  }
  auto p = packed(picture, 17, 9, {});
  std::vector<std::uint8_t> rgb(17 * 9 * 3);
  ASSERT_TRUE(scale_to_rgb(p.view, 17, 9, rgb.data()));
  EXPECT_EQ(rgb, rgb_bytes(picture));
}

}  // namespace
}  // namespace kivo::remote

// The frame encoder: pictures decode back, the output never passes its budget (exactly fitting
// output still passes), chroma subsampling follows the quality, and the file holds the JFIF header,
// standard Huffman tables and nothing else that a frame does not need.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "jpeg_decode.h"
#include "remote/jpeg_encoder.h"

namespace kivo::remote {
namespace {

using test_support::decode_jpeg;
using test_support::jpeg_segments;

constexpr std::string_view encode_failed = "Não foi possível codificar o quadro da tela.";

// Gradients with flat blocks and a little text-like detail: what a desktop looks like.
std::vector<std::uint8_t> desktop_like(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{y} * width + x) * 3];
      if (x < width / 2) {
        p[0] = static_cast<std::uint8_t>(x * 255 / width);
        p[1] = static_cast<std::uint8_t>(y * 255 / height);
        p[2] = 128;
      } else {
        const bool ink = (y / 16) % 2 == 0 && (x % 7 == 0 || y % 5 == 0);
        p[0] = p[1] = p[2] = ink ? 20 : 235;
      }
    }
  }
  return rgb;
}

std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (auto& b : rgb) {
    b = static_cast<std::uint8_t>(random());
  }
  return rgb;
}

std::vector<std::uint8_t> flat(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    rgb.push_back(static_cast<std::uint8_t>(colour >> 16));
    rgb.push_back(static_cast<std::uint8_t>(colour >> 8));
    rgb.push_back(static_cast<std::uint8_t>(colour));
  }
  return rgb;
}

TEST(EncodeJpeg, DecodesBackToThePicture) {
  const auto picture = desktop_like(200, 120);
  for (int quality : {75, 95}) {
    auto jpeg = encode_jpeg(picture, 200, 120, quality, jpeg_max_bytes);
    ASSERT_TRUE(jpeg) << jpeg.error().sentence();
    auto decoded = decode_jpeg(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 200u);
    EXPECT_EQ(decoded->height, 120u);
    ASSERT_EQ(decoded->rgb.size(), picture.size());
    double total = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
      total += std::abs(int{decoded->rgb[i]} - int{picture[i]});
    }
    EXPECT_LT(total / static_cast<double>(picture.size()), quality >= 90 ? 2.0 : 5.0) << quality;
  }
  // Flat colour survives any quality almost exactly, chroma included.
  for (std::uint32_t colour : {0xFF8000u, 0x0040FFu, 0x12AB34u}) {
    auto jpeg = encode_jpeg(flat(48, 32, colour), 48, 32, 30, jpeg_max_bytes);
    ASSERT_TRUE(jpeg);
    auto decoded = decode_jpeg(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_NEAR(decoded->rgb[0], (colour >> 16) & 0xff, 4);
    EXPECT_NEAR(decoded->rgb[1], (colour >> 8) & 0xff, 4);
    EXPECT_NEAR(decoded->rgb[2], colour & 0xff, 4);
  }
  // Sizes that are no multiple of the 16-pixel blocks, down to one pixel.
  for (auto [w, h] : {std::pair{1u, 1u}, {17u, 3u}, {1921u, 7u}}) {
    auto jpeg = encode_jpeg(noise(w, h, 5), w, h, 75, jpeg_max_bytes);
    ASSERT_TRUE(jpeg) << w << "x" << h;
    auto decoded = decode_jpeg(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
  }
}

TEST(EncodeJpeg, StaysWithinTheBudgetAndFitsExactly) {
  // One picture below the initial capacity, one that makes the output grow several times.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{96, 64}, {800, 600}};
  for (auto [w, h] : sizes) {
    const auto picture = noise(w, h, w);
    auto unbounded = encode_jpeg(picture, w, h, 90, jpeg_max_bytes);
    ASSERT_TRUE(unbounded);
    const std::size_t size = unbounded->size();
    if (w == 800) {
      ASSERT_GT(size, jpeg_initial_capacity);
    }
    auto exact = encode_jpeg(picture, w, h, 90, size);
    ASSERT_TRUE(exact) << size;
    EXPECT_EQ(*exact, *unbounded);
    auto short_by_one = encode_jpeg(picture, w, h, 90, size - 1);
    ASSERT_FALSE(short_by_one);
    EXPECT_EQ(short_by_one.error().sentence(), jpeg_over_budget);
    auto far_too_small = encode_jpeg(picture, w, h, 90, 100);
    ASSERT_FALSE(far_too_small);
    EXPECT_EQ(far_too_small.error().sentence(), jpeg_over_budget);
  }
  auto nothing = encode_jpeg(flat(8, 8, 0), 8, 8, 75, 0);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().sentence(), jpeg_over_budget);
}

TEST(EncodeJpeg, NeverPassesTwoMebibytesWhateverTheBudget) {
  const auto picture = noise(1920, 1080, 7);
  auto jpeg = encode_jpeg(picture, 1920, 1080, 100, 64 * jpeg_max_bytes);
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().sentence(), jpeg_over_budget);
}

TEST(EncodeJpeg, RefusesWhatItCannotEncode) {
  const auto picture = flat(4, 4, 0x808080);
  struct Case {
    std::size_t bytes;
    std::uint32_t width, height;
    int quality;
  };
  const Case cases[] = {
      {48, 4, 4, 0}, {48, 4, 4, 101}, {48, 0, 4, 75}, {48, 4, 0, 75}, {47, 4, 4, 75}, {48, 4, 3, 75},
  };
  for (const auto& c : cases) {
    auto jpeg = encode_jpeg(std::span(picture).first(c.bytes), c.width, c.height, c.quality,
                            jpeg_max_bytes);
    ASSERT_FALSE(jpeg) << c.width << "x" << c.height << " q" << c.quality;
    EXPECT_EQ(jpeg.error().sentence(), encode_failed);
  }
  EXPECT_TRUE(encode_jpeg(picture, 4, 4, 1, jpeg_max_bytes));
  EXPECT_TRUE(encode_jpeg(picture, 4, 4, 100, jpeg_max_bytes));
}

// The start-of-frame segment's sampling byte of each component.
std::vector<std::uint8_t> sampling(const std::vector<test_support::JpegSegment>& segments) {
  for (const auto& s : segments) {
    if (s.marker == 0xC0) {
      std::vector<std::uint8_t> factors;
      for (std::size_t c = 0; c < s.payload[5]; ++c) {
        factors.push_back(s.payload[6 + c * 3 + 1]);
      }
      return factors;
    }
  }
  return {};
}

TEST(EncodeJpeg, SubsamplesChromaBelowQuality90Only) {
  const auto picture = desktop_like(64, 48);
  const std::pair<int, std::vector<std::uint8_t>> cases[] = {
      {1, {0x22, 0x11, 0x11}},  {30, {0x22, 0x11, 0x11}}, {75, {0x22, 0x11, 0x11}},
      {89, {0x22, 0x11, 0x11}}, {90, {0x11, 0x11, 0x11}}, {100, {0x11, 0x11, 0x11}},
  };
  for (const auto& [quality, factors] : cases) {
    auto jpeg = encode_jpeg(picture, 64, 48, quality, jpeg_max_bytes);
    ASSERT_TRUE(jpeg);
    auto segments = jpeg_segments(*jpeg);
    ASSERT_TRUE(segments);
    EXPECT_EQ(sampling(*segments), factors) << quality;
  }
}

// Huffman tables by class and slot: their 16 code-length counts.
std::map<int, std::vector<std::uint8_t>> huffman_counts(
    const std::vector<test_support::JpegSegment>& segments) {
  std::map<int, std::vector<std::uint8_t>> tables;
  for (const auto& s : segments) {
    if (s.marker != 0xC4) {
      continue;
    }
    for (std::size_t i = 0; i + 17 <= s.payload.size();) {
      std::vector<std::uint8_t> counts(s.payload.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                       s.payload.begin() + static_cast<std::ptrdiff_t>(i + 17));
      std::size_t values = 0;
      for (auto c : counts) {
        values += c;
      }
      tables[s.payload[i]] = counts;
      i += 17 + values;
    }
  }
  return tables;
}

TEST(EncodeJpeg, WritesOnlyTheBaselineSegmentsWithStandardTables) {
  const std::map<int, std::vector<std::uint8_t>> standard = {
      {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
      {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
      {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
  };
  for (const auto& picture : {desktop_like(320, 200), noise(320, 200, 3)}) {
    for (int quality : {50, 95}) {
      auto jpeg = encode_jpeg(picture, 320, 200, quality, jpeg_max_bytes);
      ASSERT_TRUE(jpeg);
      auto segments = jpeg_segments(*jpeg);
      ASSERT_TRUE(segments);
      std::vector<std::uint8_t> markers;
      for (const auto& s : *segments) {
        markers.push_back(s.marker);
      }
      ASSERT_GE(markers.size(), 4u);
      EXPECT_EQ(markers.front(), 0xD8);
      EXPECT_EQ(markers[1], 0xE0);
      const auto& jfif = (*segments)[1].payload;
      EXPECT_EQ(std::vector<std::uint8_t>(jfif.begin(), jfif.begin() + 5),
                (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0}));
      EXPECT_EQ(markers.back(), 0xD9);
      for (std::size_t i = 2; i + 1 < markers.size(); ++i) {
        // Tables, one baseline frame header and one scan: no other application segment, no
        // comment, no restart interval or marker.
        EXPECT_TRUE(markers[i] == 0xDB || markers[i] == 0xC4 || markers[i] == 0xC0 ||
                    markers[i] == 0xDA)
            << std::hex << int{markers[i]};
      }
      EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC0), 1);
      EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDA), 1);
      EXPECT_EQ(huffman_counts(*segments), standard);
    }
  }
}

// The picture in a four-byte order, each row padded as displays pad them.
std::vector<std::uint8_t> four_byte(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                    std::uint32_t height, PixelOrder order, std::size_t stride) {
  std::vector<std::uint8_t> out(stride * height, 0xAB);
  const ChannelOffsets at = channel_offsets(order);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* from = &rgb[(std::size_t{y} * width + x) * 3];
      std::uint8_t* to = &out[y * stride + std::size_t{x} * 4];
      to[at.red] = from[0];
      to[at.green] = from[1];
      to[at.blue] = from[2];
    }
  }
  return out;
}

TEST(EncodeJpeg, ReadsTheDisplaysOwnPixelOrdersAsTheyAre) {
  constexpr std::uint32_t w = 210;
  constexpr std::uint32_t h = 90;
  const auto picture = desktop_like(w, h);
  for (const int quality : {75, 95}) {
    const auto from_rgb = encode_jpeg(picture, w, h, quality, jpeg_max_bytes);
    ASSERT_TRUE(from_rgb);
    for (const auto order : {PixelOrder::bgrx, PixelOrder::xrgb}) {
      const std::size_t stride = std::size_t{w} * 4 + 24;
      auto bytes = four_byte(picture, w, h, order, stride);
      const FramePixels pixels{bytes.data(), w, h, stride, bytes.size(), order};
      const auto encoded = encode_jpeg(pixels, quality, jpeg_max_bytes);
      ASSERT_TRUE(encoded) << static_cast<int>(order);
      EXPECT_EQ(*encoded, *from_rgb) << static_cast<int>(order) << " q" << quality;
      // Rows that do not fit the bytes given are refused, not read past; the last row's padding
      // is not needed.
      const std::size_t needed = stride * (h - 1) + std::size_t{w} * 4;
      EXPECT_TRUE(encode_jpeg(FramePixels{bytes.data(), w, h, stride, needed, order}, quality,
                              jpeg_max_bytes));
      const auto short_rows = encode_jpeg(FramePixels{bytes.data(), w, h, stride, needed - 1, order},
                                          quality, jpeg_max_bytes);
      ASSERT_FALSE(short_rows);
      EXPECT_EQ(short_rows.error().sentence(), encode_failed);
    }
  }
}

// The sender hashes each band of rows as the encoder reads it: it must be told of every row once,
// top to bottom, and the bytes must be those of an encoding told nothing. A height that is not a
// whole number of bands ends with a short band.
TEST(EncodeJpeg, TellsOfEachBandOfRowsReadAndWritesTheSameBytes) {
  constexpr std::uint32_t w = 120;
  for (const std::uint32_t h : {1u, 16u, 50u, 64u}) {
    const auto picture = desktop_like(w, h);
    const std::size_t stride = std::size_t{w} * 4 + 8;
    auto bytes = four_byte(picture, w, h, PixelOrder::bgrx, stride);
    const FramePixels pixels{bytes.data(), w, h, stride, bytes.size(), PixelOrder::bgrx};
    for (const int quality : {75, 95}) {
      const auto plain = encode_jpeg(pixels, quality, jpeg_max_bytes);
      ASSERT_TRUE(plain);
      std::vector<std::uint32_t> ends;
      const auto banded = encode_jpeg(pixels, quality, jpeg_max_bytes,
                                      [&ends](std::uint32_t end) { ends.push_back(end); });
      ASSERT_TRUE(banded);
      EXPECT_EQ(*banded, *plain) << h << " q" << quality;
      std::vector<std::uint32_t> expected;
      for (std::uint32_t end = jpeg_band_rows; end < h; end += jpeg_band_rows) {
        expected.push_back(end);
      }
      expected.push_back(h);
      EXPECT_EQ(ends, expected) << h << " q" << quality;
    }
  }
  // Over its budget the encoder stops on the way: the rows told of are a part, from the top.
  auto picture = noise(w, 256, 3);
  std::vector<std::uint32_t> ends;
  const auto packed = FramePixels::packed_rgb(picture.data(), picture.size(), w, 256);
  ASSERT_FALSE(encode_jpeg(packed, 95, 20000, [&ends](std::uint32_t end) { ends.push_back(end); }));
  ASSERT_FALSE(ends.empty());
  EXPECT_LT(ends.back(), 256u);
  EXPECT_EQ(ends.front(), jpeg_band_rows);
}

}  // namespace
}  // namespace kivo::remote

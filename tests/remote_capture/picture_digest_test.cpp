// The sender's picture digest: the same pixels give the same digest whatever the padding between
// rows, and any one changed pixel gives another; taken a band of rows at a time, it is the same.
#include "remote/picture_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace kivo::remote {
namespace {

struct Picture {
  std::vector<std::uint8_t> bytes;
  FramePixels pixels;
};

Picture picture(std::uint32_t width, std::uint32_t height, std::size_t padding, PixelOrder order) {
  const std::size_t row = std::size_t{width} * bytes_per_pixel(order);
  const std::size_t stride = row + padding;
  Picture p;
  p.bytes.assign(stride * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < stride; ++i) {
      // Padding differs with every layout; the pixels do not.
      p.bytes[y * stride + i] = static_cast<std::uint8_t>(i < row ? (y * 31 + i * 7) : padding + i);
    }
  }
  p.pixels = FramePixels{p.bytes.data(), width, height, stride, p.bytes.size(), order};
  return p;
}

TEST(PictureDigest, PaddingBetweenRowsDoesNotCount) {
  const auto packed = picture(64, 20, 0, PixelOrder::bgrx);
  const auto padded = picture(64, 20, 16, PixelOrder::bgrx);
  const auto other_padding = picture(64, 20, 40, PixelOrder::bgrx);
  EXPECT_EQ(picture_digest(packed.pixels), picture_digest(padded.pixels));
  EXPECT_EQ(picture_digest(padded.pixels), picture_digest(other_padding.pixels));
}

TEST(PictureDigest, EveryChangedPixelChangesIt) {
  auto p = picture(33, 17, 12, PixelOrder::rgb);
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  const auto original = picture_digest(p.pixels);
  seen.insert({original.low, original.high});
  for (const auto& [x, y] : std::vector<std::pair<std::size_t, std::uint32_t>>{
           {0, 0}, {32, 0}, {0, 16}, {32, 16}, {16, 8}}) {
    std::uint8_t& byte = p.bytes[y * p.pixels.stride + x * 3 + 1];
    ++byte;
    const auto changed = picture_digest(p.pixels);
    EXPECT_TRUE(seen.insert({changed.low, changed.high}).second) << x << "," << y;
    --byte;
  }
  EXPECT_EQ(picture_digest(p.pixels), original);
}

TEST(PictureDigest, TakenByBandsItIsTheSame) {
  struct Case {
    std::size_t padding;
    PixelOrder order;
    std::vector<std::uint32_t> ends;  // the bands told, in order
  };
  const Case cases[] = {
      {0, PixelOrder::bgrx, {16, 32, 48}},    // whole bands, the last rows left to finish()
      {16, PixelOrder::bgrx, {16, 32, 50}},   // padded rows, the last band short
      {0, PixelOrder::rgb, {1, 2, 3, 40}},     // rows one by one, then the rest
      {12, PixelOrder::rgb, {7, 7, 3, 200}},  // told again or less: nothing hashed twice
      {0, PixelOrder::xrgb, {}},               // all in finish()
  };
  for (const auto& c : cases) {
    const auto p = picture(33, 50, c.padding, c.order);
    PictureDigestRows rows(p.pixels);
    for (const auto end : c.ends) rows.hash_rows_before(end);
    EXPECT_EQ(rows.finish(), picture_digest(p.pixels)) << c.padding << " " << c.ends.size();
  }
}

}  // namespace
}  // namespace kivo::remote

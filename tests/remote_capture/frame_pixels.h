// Single pixels of frames as 0xRRGGBB, whatever their pixel order, and colours compared within a
// tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "remote/capture_layout.h"

namespace kivo::remote {

inline std::uint32_t rgb_pixel(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t x,
                               std::uint32_t y) {
  const std::uint8_t* p = rgb + (std::size_t{y} * width + x) * 3;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

inline std::uint32_t pixel(const FramePixels& frame, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p =
      frame.data + std::size_t{y} * frame.stride + std::size_t{x} * bytes_per_pixel(frame.order);
  const ChannelOffsets at = channel_offsets(frame.order);
  return (std::uint32_t{p[at.red]} << 16) | (std::uint32_t{p[at.green]} << 8) | p[at.blue];
}

inline std::uint32_t pixel(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
  return pixel(frame.pixels, x, y);
}

// Every pixel of the frame, row by row, as 0xRRGGBB.
inline std::vector<std::uint32_t> all_pixels(const CapturedFrame& frame) {
  std::vector<std::uint32_t> out;
  out.reserve(std::size_t{frame.pixels.width} * frame.pixels.height);
  for (std::uint32_t y = 0; y < frame.pixels.height; ++y) {
    for (std::uint32_t x = 0; x < frame.pixels.width; ++x) {
      out.push_back(pixel(frame, x, y));
    }
  }
  return out;
}

// Each colour of `got` within `tolerance` of `expected`'s.
inline ::testing::AssertionResult colour_near(std::uint32_t got, std::uint32_t expected,
                                              int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((got >> shift) & 0xff);
    const int b = static_cast<int>((expected >> shift) & 0xff);
    if (std::abs(a - b) > tolerance) {
      return ::testing::AssertionFailure() << std::hex << got << " is not near " << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kivo::remote

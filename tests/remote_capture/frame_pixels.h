// Single pixels of packed RGB frames as 0xRRGGBB, and colours compared within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "remote/capture_layout.h"

namespace kivo::remote {

inline std::uint32_t rgb_pixel(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t x,
                               std::uint32_t y) {
  const std::uint8_t* p = rgb + (std::size_t{y} * width + x) * 3;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

inline std::uint32_t pixel(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
  return rgb_pixel(frame.pixels.data(), frame.layout.frame_width, x, y);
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

// What one screen capture produces: the packed RGB picture of the whole desktop, scaled into the
// frame size of the stream profile, and the geometry that maps frame pixels back to desktop
// coordinates (input injection and the clipboard key presses place the pointer through it).
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace kivo::remote {

inline constexpr std::uint32_t max_virtual_side = 131072;
inline constexpr std::uint32_t max_frame_width = 4096;
inline constexpr std::uint32_t max_frame_height = 2160;

struct CaptureLayout {
  std::int32_t origin_x = 0;  // left edge of the virtual screen (all monitors); may be negative
  std::int32_t origin_y = 0;  // top edge of the virtual screen
  std::uint32_t virtual_width = 0;   // 1..131072
  std::uint32_t virtual_height = 0;  // 1..131072
  std::uint32_t frame_width = 0;     // 1..4096
  std::uint32_t frame_height = 0;    // 1..2160

  bool operator==(const CaptureLayout&) const = default;
};

// Rows top to bottom, each pixel R, G, B: exactly frame_width × frame_height × 3 bytes.
struct CapturedFrame {
  std::vector<std::uint8_t> pixels;
  CaptureLayout layout;
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const FrameSize&) const = default;
};

// The frame size of a virtual screen fitted into a box, keeping its proportions and never
// enlarging it; or the sentence refusing a virtual screen or a box out of range.
Result<FrameSize> fit_capture_size(std::uint32_t virtual_width, std::uint32_t virtual_height,
                                   std::uint32_t box_width, std::uint32_t box_height);

// True when the layout keeps every rule a layout is made with: the sides in range, the frame no
// larger than the virtual screen and both far edges within the signed 32-bit range. Whoever maps
// positions through a stored layout checks it again.
bool capture_layout_is_valid(const CaptureLayout& layout);

}  // namespace kivo::remote

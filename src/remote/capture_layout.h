// What one screen capture produces: the picture of the whole desktop, scaled into the frame size
// of the stream profile, and the geometry that maps frame pixels back to desktop coordinates
// (input injection and the clipboard key presses place the pointer through it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/screen_capture.h"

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

// How a frame pixel's bytes lie: packed R, G, B; or the four bytes of an X server's 32-bit
// true colour as it grabbed them, B, G, R, unused (little-endian) or unused, R, G, B (big-endian).
// The encoder reads all three as they are, so a grab at the frame's size is never copied.
enum class PixelOrder : std::uint8_t { rgb, bgrx, xrgb };

constexpr std::size_t bytes_per_pixel(PixelOrder order) {
  return order == PixelOrder::rgb ? 3 : 4;
}

// Where red, green and blue lie within one pixel.
struct ChannelOffsets {
  int red = 0;
  int green = 1;
  int blue = 2;
};

constexpr ChannelOffsets channel_offsets(PixelOrder order) {
  switch (order) {
    case PixelOrder::bgrx:
      return {2, 1, 0};
    case PixelOrder::xrgb:
      return {1, 2, 3};
    case PixelOrder::rgb:
      break;
  }
  return {0, 1, 2};
}

// A frame's pixels, rows top to bottom, `stride` bytes apart; `size` bytes may be read from
// `data`.
struct FramePixels {
  std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::size_t size = 0;
  PixelOrder order = PixelOrder::rgb;

  // Packed RGB rows of exactly width × 3 bytes.
  static FramePixels packed_rgb(std::uint8_t* data, std::size_t size, std::uint32_t width,
                                std::uint32_t height) {
    return {data, width, height, std::size_t{width} * 3, size, PixelOrder::rgb};
  }
  // True when rows of width pixels fit the stride and height rows fit the bytes.
  bool complete() const {
    const std::size_t row = std::size_t{width} * bytes_per_pixel(order);
    return data != nullptr && width > 0 && height > 0 && stride >= row &&
           size >= stride * (height - 1) + row;
  }
};

// One capture: its pixels and the layout it was taken with. The pixels are the grab itself when
// the frame has the desktop's size and a layout the encoder reads, otherwise packed RGB of the
// capture's own. Moving keeps the pixels where they are; a copy would not, so there is none.
struct CapturedFrame {
  CaptureLayout layout;
  FramePixels pixels;
  std::vector<std::uint8_t> rgb;                 // the converted or scaled pixels
  std::unique_ptr<platform::ScreenGrab> grab;    // the grab the pixels lie in

  CapturedFrame() = default;
  CapturedFrame(CapturedFrame&&) = default;
  CapturedFrame& operator=(CapturedFrame&&) = default;
  CapturedFrame(const CapturedFrame&) = delete;
  CapturedFrame& operator=(const CapturedFrame&) = delete;

  // A frame of packed RGB pixels of its own (frame_width × frame_height × 3 bytes).
  static CapturedFrame of_rgb(std::vector<std::uint8_t> rgb, const CaptureLayout& layout) {
    CapturedFrame frame;
    frame.layout = layout;
    frame.rgb = std::move(rgb);
    frame.pixels = FramePixels::packed_rgb(frame.rgb.data(), frame.rgb.size(),
                                           layout.frame_width, layout.frame_height);
    return frame;
  }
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

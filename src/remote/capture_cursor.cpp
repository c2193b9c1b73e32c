/*
 * Draws the system cursor into a captured frame. draw_cursor fetches the cursor from the platform,
 * place_cursor maps its desktop position and size into frame coordinates by the layout's scale,
 * and paint_cursor stretches the picture by nearest neighbour into the part that lies inside the
 * frame. Colour cursors are blended as premultiplied ARGB; monochrome ones go through two stacked
 * masks.
 */
#include "remote/capture_cursor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "platform/platform.h"

namespace kivo::remote {
namespace {

std::int32_t saturate(double value) {
  // NaN has no order for clamp and no defined int32 conversion, so it becomes 0.
  if (std::isnan(value)) {
    return 0;
  }
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  // Clamping to the int32 limits before the cast keeps the conversion defined for huge values.
  return static_cast<std::int32_t>(std::clamp(value, low, high));
}

// std::round rounds half away from zero.
std::int32_t rounded(double value) { return saturate(std::round(value)); }

// The cursor's own height: a monochrome cursor's picture holds its two masks one above the other.
std::int32_t cursor_height(const platform::CursorImage& cursor) {
  return cursor.monochrome ? cursor.height / 2 : cursor.height;
}

bool picture_complete(const platform::CursorImage& cursor) {
  // paint_cursor indexes the picture without bounds checks, so it must hold exactly width × height
  // values, which for a monochrome cursor is both masks.
  return cursor.width > 0 && cursor.height > 0 &&
         cursor.pixels.size() ==
             static_cast<std::size_t>(cursor.width) * static_cast<std::size_t>(cursor.height);
}

}  // namespace

std::optional<CursorPlacement> place_cursor(const platform::CursorImage& cursor,
                                            const CaptureLayout& layout) {
  const std::int32_t width = cursor.width;
  const std::int32_t height = cursor_height(cursor);
  // A zero virtual side would make the scale factors below divide by zero.
  if (!cursor.showing || width < 1 || width > max_cursor_side || height < 1 ||
      height > max_cursor_side || layout.virtual_width == 0 || layout.virtual_height == 0) {
    return std::nullopt;
  }
  // Example: a 3840×2160 desktop in a 1920×1080 frame gives 0.5 each way, so a cursor at (1000,
  // 500) with hotspot (4, 4) and origin (0, 0) lands at (498, 248), and a 32×32 picture becomes
  // 16×16.
  const double sx = static_cast<double>(layout.frame_width) / layout.virtual_width;
  const double sy = static_cast<double>(layout.frame_height) / layout.virtual_height;
  // 64-bit sums: an origin near the signed limit plus a hotspot does not wrap.
  const double left = static_cast<double>(std::int64_t{cursor.x} -
                                          (std::int64_t{layout.origin_x} + cursor.hotspot_x));
  const double top = static_cast<double>(std::int64_t{cursor.y} -
                                         (std::int64_t{layout.origin_y} + cursor.hotspot_y));
  // Each side is at least 1, so a heavily shrunk cursor still covers a pixel; x and y may be
  // negative or past the frame, which paint_cursor clips.
  return CursorPlacement{rounded(left * sx), rounded(top * sy), std::max(1, rounded(width * sx)),
                         std::max(1, rounded(height * sy))};
}

void paint_cursor(const platform::CursorImage& cursor, const CursorPlacement& placement,
                  const FramePixels& frame) {
  if (!picture_complete(cursor) || placement.width < 1 || placement.height < 1 ||
      !frame.complete()) {
    return;
  }
  const std::int64_t frame_width = frame.width;
  const std::int64_t frame_height = frame.height;
  const auto step = static_cast<std::int64_t>(bytes_per_pixel(frame.order));
  const ChannelOffsets at = channel_offsets(frame.order);
  const int offsets[3] = {at.red, at.green, at.blue};
  const std::int64_t x0 = std::max<std::int64_t>(0, placement.x);
  const std::int64_t y0 = std::max<std::int64_t>(0, placement.y);
  // The drawn rectangle is the placement intersected with the frame, computed in 64 bits because x
  // + width may pass the int32 range; an empty intersection skips the loops.
  const std::int64_t x1 = std::min<std::int64_t>(frame_width, std::int64_t{placement.x} + placement.width);
  const std::int64_t y1 = std::min<std::int64_t>(frame_height, std::int64_t{placement.y} + placement.height);
  const std::int64_t width = cursor.width;
  const std::int64_t height = cursor_height(cursor);
  for (std::int64_t y = y0; y < y1; ++y) {
    // Nearest picture row for the stretched cursor.
    const std::int64_t cy = (y - placement.y) * height / placement.height;
    std::uint8_t* row = frame.data + static_cast<std::size_t>(y) * frame.stride;
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::int64_t cx = (x - placement.x) * width / placement.width;
      std::uint8_t* pixel = row + x * step;
      if (cursor.monochrome) {
        // Bit 0 of the upper mask (row cy) keeps the screen pixel or blacks it, then bit 0 of the
        // lower mask (row cy + height) inverts it; keep and flip together invert the screen.
        const bool keep = (cursor.pixels[static_cast<std::size_t>(cy * width + cx)] & 1) != 0;
        const bool flip =
            (cursor.pixels[static_cast<std::size_t>((cy + height) * width + cx)] & 1) != 0;
        for (const int c : offsets) {
          pixel[c] = static_cast<std::uint8_t>((keep ? pixel[c] : 0) ^ (flip ? 0xff : 0));
        }
        continue;
      }
      const std::uint32_t argb = cursor.pixels[static_cast<std::size_t>(cy * width + cx)];
      // Example: alpha 128 and red 100 over screen red 200 give 100 + (200×127 + 127)/255 = 200;
      // the min caps sums from colours larger than their alpha allows.
      const std::uint32_t alpha = argb >> 24;
      const std::uint32_t colour[3] = {(argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff};
      for (int c = 0; c < 3; ++c) {
        // Premultiplied: the cursor's colour plus what the screen shows through it.
        std::uint8_t& p = pixel[offsets[c]];
        const std::uint32_t value = colour[c] + (p * (255 - alpha) + 127) / 255;
        p = static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 255));
      }
    }
  }
}

void draw_cursor(const CaptureLayout& layout, const FramePixels& frame) {
  // Without a capture backend or a readable cursor, the frame is left unchanged.
  platform::ScreenCapture* capture = platform::current().screen_capture;
  if (capture == nullptr) {
    return;
  }
  auto cursor = capture->cursor();
  if (!cursor) {
    return;
  }
  if (auto placement = place_cursor(*cursor, layout)) {
    paint_cursor(*cursor, *placement, frame);
  }
}

}  // namespace kivo::remote

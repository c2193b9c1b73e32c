// The mouse cursor drawn into a captured frame, where the user sees it on the desktop, scaled with
// the frame. A cursor that is hidden, empty or larger than 1024 pixels a side is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/screen_capture.h"
#include "remote/capture_layout.h"

namespace kivo::remote {

inline constexpr std::int32_t max_cursor_side = 1024;

// Where the cursor's picture goes in the frame and at what size.
struct CursorPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const CursorPlacement&) const = default;
};

// The placement by the layout's scale factors (frame over virtual size), rounding half away from
// zero and saturating to the signed 32-bit range; nothing when the cursor is not drawn.
std::optional<CursorPlacement> place_cursor(const platform::CursorImage& cursor,
                                            const CaptureLayout& layout);

// Paints the cursor's picture stretched to the placement into the frame's pixels, clipped to the
// frame: colour cursors blended by their alpha, monochrome ones by their two masks.
void paint_cursor(const platform::CursorImage& cursor, const CursorPlacement& placement,
                  const FramePixels& frame);
// The same into packed RGB pixels of the layout's frame size.
inline void paint_cursor(const platform::CursorImage& cursor, const CursorPlacement& placement,
                         const CaptureLayout& layout, std::uint8_t* rgb) {
  const std::size_t size = std::size_t{layout.frame_width} * layout.frame_height * 3;
  paint_cursor(cursor, placement,
               FramePixels::packed_rgb(rgb, size, layout.frame_width, layout.frame_height));
}

// Reads the current cursor from the display and draws it into the frame; a cursor that cannot be
// read is simply not drawn.
void draw_cursor(const CaptureLayout& layout, const FramePixels& frame);

}  // namespace kivo::remote

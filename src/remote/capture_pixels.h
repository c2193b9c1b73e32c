// Grabbed desktop pixels into the frame's packed RGB: converted as they are when the frame has
// the desktop's size, scaled down by area averaging otherwise (every frame pixel is the mean of
// the desktop area it covers, partly covered pixels counting by their share).
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "platform/screen_capture.h"
#include "remote/capture_layout.h"

namespace kivo::remote {

// True when the view can be read: 1 to 4 bytes a pixel, each colour's mask a non-empty run of
// at most 16 bits inside the pixel, rows long enough for the width, and pixels present.
bool pixel_view_is_readable(const platform::PixelView& view);

// The frame pixel order a grab of this format already has, when the encoder can read it as it is
// (32-bit pixels, 8 bits a colour, red highest).
std::optional<PixelOrder> direct_pixel_order(const platform::PixelFormat& format);

// Writes view.width × view.height × 3 bytes to `rgb`, in one pass over the view.
void convert_to_rgb(const platform::PixelView& view, std::uint8_t* rgb);

// Writes frame_width × frame_height × 3 bytes to `rgb`, the view scaled down to that size; the
// frame may not be larger than the view in either direction. Fails only for want of memory.
Result<void> scale_to_rgb(const platform::PixelView& view, std::uint32_t frame_width,
                          std::uint32_t frame_height, std::uint8_t* rgb);

}  // namespace kivo::remote

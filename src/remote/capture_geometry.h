// The layout of the current virtual screen fitted into a stream profile's box.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "remote/capture_layout.h"

namespace kivo::remote {

// Reads the virtual screen from the display and fits it into box_width × box_height; or the
// sentence refusing a screen with nothing to capture, a box out of range or a monitor
// arrangement beyond what a layout can hold.
Result<CaptureLayout> capture_geometry(std::uint32_t box_width, std::uint32_t box_height);

}  // namespace kivo::remote

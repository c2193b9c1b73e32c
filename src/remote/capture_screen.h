// One picture of the whole desktop, scaled into a stream profile's box, with the mouse cursor
// drawn in and the layout it was taken with. Refused away from the interactive desktop, and when
// the monitors changed while the picture was taken.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/result.h"
#include "platform/screen_capture.h"
#include "remote/capture_layout.h"

namespace kivo::remote {

// The frame or the sentence of the step that failed. Runs on the calling thread only; writes no
// journal record (the caller does).
Result<CapturedFrame> capture_screen(std::uint32_t box_width, std::uint32_t box_height);

// What the display reports changed since the calling thread last asked; everything when the
// program has no capture facility or the display cannot tell.
platform::ScreenChanges take_screen_changes();
// Sleeps until the display has a change for take_screen_changes() or the timeout passes; true when
// one came, and at once when the program has no capture facility.
bool wait_for_screen_changes(std::chrono::milliseconds timeout);

}  // namespace kivo::remote

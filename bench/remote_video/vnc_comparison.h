// Beside ours: x11vnc serving the same display and scene on loopback, pulled by the benchmark's
// own RFB client for the same time; skipped when x11vnc is not installed.
#pragma once

#include "xvfb_display.h"

namespace kivo::bench {

void compare_with_x11vnc(const XvfbDisplay& display, int core, int seconds);

}  // namespace kivo::bench

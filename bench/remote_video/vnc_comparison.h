// Beside ours: x11vnc serving the same display and scene on loopback with Tight and JPEG at our
// quality, pulled by the benchmark's own RFB client for the same time on the same core; its CPU
// per update printed beside ours per frame. Skipped when x11vnc is not installed
// (scripts/setup --bench installs it).
#pragma once

#include "report.h"
#include "xvfb_display.h"

namespace kivo::bench {

void compare_with_x11vnc(const XvfbDisplay& display, int core, int seconds, const char* scene,
                         const SenderFigures& ours);

}  // namespace kivo::bench

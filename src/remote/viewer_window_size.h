// The viewer window's inner size, from the monitor the main window is on: its full size in
// logical pixels less a margin, kept between the viewer's minimum and its largest size.
#pragma once

#include <optional>

#include "platform/host.h"

namespace kivo::remote {

inline constexpr platform::LogicalSize viewer_min_size{860, 560};
// The size when the host reports no monitor.
inline constexpr platform::LogicalSize viewer_fallback_size{1180, 760};

// width = W / S - 80 within 860..1180, height = H / S - 100 within 560..780, W x H the monitor's
// full physical size (not its work area) and S its scale factor; the fallback without a monitor.
platform::LogicalSize viewer_window_size(const std::optional<platform::Monitor>& monitor);

}  // namespace kivo::remote

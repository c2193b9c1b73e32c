#include "remote/viewer_window_size.h"

#include <algorithm>

namespace kivo::remote {

platform::LogicalSize viewer_window_size(const std::optional<platform::Monitor>& monitor) {
  // A monitor without a usable scale says nothing about the screen.
  if (!monitor || !(monitor->scale_factor > 0)) return viewer_fallback_size;
  const double scale = monitor->scale_factor;
  const double width = static_cast<double>(monitor->size.width) / scale - 80.0;
  const double height = static_cast<double>(monitor->size.height) / scale - 100.0;
  return {std::clamp(width, viewer_min_size.width, 1180.0),
          std::clamp(height, viewer_min_size.height, 780.0)};
}

}  // namespace kivo::remote

/*
 * Computes the proportional frame size of a desktop within a box and validates finished layouts.
 * fit_capture_size rejects out-of-range sides first, returns the desktop unchanged when it already
 * fits, and otherwise shrinks it along whichever side is the tighter limit.
 */
#include "remote/capture_layout.h"

#include <algorithm>
#include <limits>

namespace kivo::remote {

Result<FrameSize> fit_capture_size(std::uint32_t virtual_width, std::uint32_t virtual_height,
                                   std::uint32_t box_width, std::uint32_t box_height) {
  if (virtual_width < 1 || virtual_width > max_virtual_side || virtual_height < 1 ||
      virtual_height > max_virtual_side) {
    return error_from_static("A área de trabalho não possui dimensões válidas para captura.");
  }
  if (box_width < 1 || box_width > max_frame_width || box_height < 1 ||
      box_height > max_frame_height) {
    return error_from_static("O limite de captura deve estar entre 1×1 e 4096×2160.");
  }
  if (virtual_width <= box_width && virtual_height <= box_height) {
    return FrameSize{virtual_width, virtual_height};
  }
  const std::uint64_t vw = virtual_width;
  const std::uint64_t vh = virtual_height;
  const std::uint64_t bw = box_width;
  const std::uint64_t bh = box_height;
  // The quotients are at most the box's other side, so they fit in 32 bits.
  if (bh * vw < vh * bw) {
    return FrameSize{static_cast<std::uint32_t>(std::max<std::uint64_t>(1, bh * vw / vh)),
                     box_height};
  }
  // Floor division can reach 0: a 131072×1 desktop in a 4096×2160 box gives 4096/131072 = 0,
  // raised to 1.
  return FrameSize{box_width,
                   static_cast<std::uint32_t>(std::max<std::uint64_t>(1, vh * bw / vw))};
}

bool capture_layout_is_valid(const CaptureLayout& layout) {
  // The far edges are summed in 64 bits, so origin plus size cannot overflow inside the check
  // itself.
  constexpr std::int64_t max_edge = std::numeric_limits<std::int32_t>::max();
  return layout.virtual_width >= 1 && layout.virtual_width <= max_virtual_side &&
         layout.virtual_height >= 1 && layout.virtual_height <= max_virtual_side &&
         layout.frame_width >= 1 && layout.frame_width <= max_frame_width &&
         layout.frame_height >= 1 && layout.frame_height <= max_frame_height &&
         layout.frame_width <= layout.virtual_width &&
         layout.frame_height <= layout.virtual_height &&
         std::int64_t{layout.origin_x} + layout.virtual_width <= max_edge &&
         std::int64_t{layout.origin_y} + layout.virtual_height <= max_edge;
}

}  // namespace kivo::remote

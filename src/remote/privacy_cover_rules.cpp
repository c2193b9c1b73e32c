/*
 * Arithmetic for the privacy cover's probe: where the probe rectangle sits on the primary screen,
 * which three points are read inside it, when two read colours count as equal, and which cover
 * rectangles are accepted.
 */
#include "remote/privacy_cover_rules.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kivo::remote {

std::optional<platform::CoverRect> probe_rect(std::int32_t width, std::int32_t height) {
  if (width < 300 || height < 120) {
    return std::nullopt;
  }
  // The offset is 24 unless the screen is tighter. At 1920 × 1080 the rectangle is 300 × 120 at
  // (24, 24); at 310 wide, x becomes min(10, 24) = 10, so the right edge lands exactly on 310.
  return platform::CoverRect{std::min(width - 300, 24), std::min(height - 120, 24), 300, 120};
}

std::array<std::pair<std::int32_t, std::int32_t>, 3> probe_points(const platform::CoverRect& p) {
  // Two points sit 16 pixels in from opposite corners and one sits near the middle, so all three
  // stay inside the 300 × 120 rectangle.
  return {{{p.x + 16, p.y + 16}, {p.x + 150, p.y + 60}, {p.x + 284, p.y + 104}}};
}

bool colour_matches(std::uint32_t a, std::uint32_t b) {
  if (a == invalid_colour || b == invalid_colour) {
    return false;
  }
  // Only the low three bytes are compared, so the top byte never matters. For example, 0x102030
  // and 0x122F30 differ by 2, 1 and 0, so they match.
  for (int shift : {0, 8, 16}) {
    const int x = static_cast<int>((a >> shift) & 0xff);
    const int y = static_cast<int>((b >> shift) & 0xff);
    if (std::abs(x - y) > 2) {
      return false;
    }
  }
  return true;
}

bool cover_rect_usable(const platform::CoverRect& r) {
  constexpr std::int64_t max_edge = std::numeric_limits<std::int32_t>::max();
  // The sums are taken in 64 bits so they cannot overflow. With x = 2147483000 and width 1000 the
  // far edge passes the maximum, so the rectangle is rejected; negative x or y are still accepted.
  return r.width >= 1 && r.width <= 131072 && r.height >= 1 && r.height <= 131072 &&
         std::int64_t{r.x} + r.width <= max_edge && std::int64_t{r.y} + r.height <= max_edge;
}

}  // namespace kivo::remote

// The privacy cover's arithmetic: where the probe windows go and where they are read, when a read
// colour counts as the expected one, and which rectangles a cover may take.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/privacy_screen.h"

namespace kivo::remote {

inline constexpr std::uint32_t probe_visible_colour = 0x705221;  // red 33, green 82, blue 112
inline constexpr std::uint32_t cover_colour = 0x15100F;
inline constexpr std::uint32_t invalid_colour = 0xFFFFFFFF;

// The probe rectangle on a primary screen of width × height; nothing below 300 × 120.
std::optional<platform::CoverRect> probe_rect(std::int32_t width, std::int32_t height);

// The three points read inside the probe rectangle, in reading order.
std::array<std::pair<std::int32_t, std::int32_t>, 3> probe_points(const platform::CoverRect& probe);

// Each of the three colour bytes within 2 of the other's; never for the invalid colour.
bool colour_matches(std::uint32_t a, std::uint32_t b);

// Sides 1..131072 and far edges within the signed 32-bit range.
bool cover_rect_usable(const platform::CoverRect& rect);

}  // namespace kivo::remote

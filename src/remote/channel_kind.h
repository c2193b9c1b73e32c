// The three channels of a remote session: their kind byte, TCP port and journal stages.
#pragma once

#include <cstdint>

#include "core/fixed_text.h"

namespace kivo::remote {

enum class ChannelKind : std::uint8_t { video = 1, control = 2, data = 3 };

inline constexpr std::uint16_t video_port = 3241;
inline constexpr std::uint16_t control_port = 3242;
inline constexpr std::uint16_t data_port = 3243;

// "remote.auth_video", "remote.auth_data", else "remote.auth_input".
constexpr core::FixedText handshake_stage(std::uint8_t kind) {
  if (kind == 3) return "remote.auth_data";
  if (kind == 1) return "remote.auth_video";
  return "remote.auth_input";
}

// "remote.connect_video" for the video channel, else "remote.connect_input".
constexpr core::FixedText connect_stage(std::uint8_t kind) {
  return kind == 1 ? core::FixedText("remote.connect_video") : core::FixedText("remote.connect_input");
}

}  // namespace kivo::remote

// What the video channel carries: a 16-byte big-endian header before each JPEG frame, the 8-byte
// acknowledgement that answers it, and the check of a JPEG frame's framing and dimensions that
// both sides apply.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace kivo::remote {

inline constexpr std::uint32_t max_frame_jpeg_bytes = 2097152;
inline constexpr std::uint32_t max_video_width = 1920;
inline constexpr std::uint32_t max_video_height = 1080;

struct VideoFrameHeader {
  std::uint32_t length = 0;  // JPEG bytes that follow
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint64_t sequence = 0;

  bool operator==(const VideoFrameHeader&) const = default;
};

using FrameHeaderBytes = std::array<std::uint8_t, 16>;
using FrameAckBytes = std::array<std::uint8_t, 8>;

FrameHeaderBytes encode_frame_header(const VideoFrameHeader& header);
VideoFrameHeader decode_frame_header(std::span<const std::uint8_t, 16> bytes);
FrameAckBytes encode_frame_ack(std::uint64_t sequence);
std::uint64_t decode_frame_ack(std::span<const std::uint8_t, 8> bytes);

// The receiver's limits: the expected sequence, 1..1920 × 1..1080, 4..2097152 bytes.
bool frame_header_acceptable(const VideoFrameHeader& header, std::uint64_t expected_sequence);

// FF D8 … FF D9 within 1920 × 1080 and 2 MiB, and a start-of-frame header among the first
// 65536 bytes, before the scan, carrying exactly width × height.
Result<void> check_jpeg_frame(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> data);

}  // namespace kivo::remote

/*
 * Encodes and decodes the video channel's fixed-size big-endian header and acknowledgement, and
 * checks received frames. frame_header_acceptable bounds a decoded header against the expected
 * sequence. check_jpeg_frame then walks the JPEG markers to confirm that the frame's own
 * dimensions match the header's.
 */
#include "remote/video_frame.h"

#include <algorithm>

namespace kivo::remote {
namespace {

std::uint64_t read_be(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

void write_be(std::uint64_t value, std::span<std::uint8_t> out) {
  // Fills from the last byte backwards, so bits above the span's width are dropped; width 1920 in
  // two bytes gives 07 80.
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace

FrameHeaderBytes encode_frame_header(const VideoFrameHeader& header) {
  FrameHeaderBytes bytes{};
  // Layout: length at bytes 0–3, width at 4–5, height at 6–7 and sequence at 8–15.
  write_be(header.length, std::span(bytes).subspan(0, 4));
  write_be(header.width, std::span(bytes).subspan(4, 2));
  write_be(header.height, std::span(bytes).subspan(6, 2));
  write_be(header.sequence, std::span(bytes).subspan(8, 8));
  return bytes;
}

VideoFrameHeader decode_frame_header(std::span<const std::uint8_t, 16> bytes) {
  return VideoFrameHeader{static_cast<std::uint32_t>(read_be(bytes.subspan(0, 4))),
                          static_cast<std::uint16_t>(read_be(bytes.subspan(4, 2))),
                          static_cast<std::uint16_t>(read_be(bytes.subspan(6, 2))),
                          read_be(bytes.subspan(8, 8))};
}

FrameAckBytes encode_frame_ack(std::uint64_t sequence) {
  FrameAckBytes bytes{};
  write_be(sequence, bytes);
  return bytes;
}

std::uint64_t decode_frame_ack(std::span<const std::uint8_t, 8> bytes) { return read_be(bytes); }

bool frame_header_acceptable(const VideoFrameHeader& h, std::uint64_t expected_sequence) {
  // The sequence must match exactly, so a skipped or repeated frame is refused.
  return h.sequence == expected_sequence && h.height >= 1 && h.height <= max_video_height &&
         h.width >= 1 && h.width <= max_video_width && h.length >= 4 &&
         h.length <= max_frame_jpeg_bytes;
}

Result<void> check_jpeg_frame(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  if (width > max_video_width || height > max_video_height || n > max_frame_jpeg_bytes ||
      n < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[n - 2] != 0xFF || data[n - 1] != 0xD9) {
    return error_from_static("Quadro remoto inválido.");
  }
  // Only the first 64 KiB are searched for the start-of-frame header.
  const std::size_t limit = std::min<std::size_t>(n, 65536);
  std::size_t offset = 2;
  while (offset + 4 <= limit) {
    if (data[offset] != 0xFF) return error_from_static("Cabeçalho JPEG inválido.");
    const std::uint8_t marker = data[offset + 1];
    // A 0xFF after 0xFF is fill padding, so the walk steps one byte and looks again.
    if (marker == 0xFF) {
      offset += 1;
      continue;
    }
    // An end of image or start of scan before any frame header ends the search with the error
    // below.
    if (marker == 0xD9 || marker == 0xDA) break;
    // The segment length counts its own two bytes but not the marker, hence the step of 2 +
    // length.
    const std::size_t length = (std::size_t{data[offset + 2]} << 8) | data[offset + 3];
    if (length < 2 || offset + 2 + length > n) break;
    if (marker >= 0xC0 && marker <= 0xC2) {
      if (length < 8) break;
      // Markers C0–C2 hold the precision at offset+4, then the height and width; FF C0 00 11 08 04
      // 38 07 80 gives height 1080 and width 1920.
      const std::uint32_t sof_height = (std::uint32_t{data[offset + 5]} << 8) | data[offset + 6];
      const std::uint32_t sof_width = (std::uint32_t{data[offset + 7]} << 8) | data[offset + 8];
      if (sof_height != height || sof_width != width) {
        return error_from_static("Dimensões JPEG incompatíveis.");
      }
      return {};
    }
    offset += 2 + length;
  }
  return error_from_static("O quadro remoto não contém dimensões válidas.");
}

}  // namespace kivo::remote

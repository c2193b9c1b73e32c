// Reading the encoder's output back in the tests: the decoded RGB pixels, and the JPEG's marker
// segments in file order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kivo::test_support {

struct DecodedJpeg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// Nothing when the library refuses the data. A scale of 2, 4 or 8 decodes at that fraction of the
// size, much faster (the benchmark looks at every frame it receives so).
std::optional<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> jpeg, unsigned scale = 1);

struct JpegSegment {
  std::uint8_t marker = 0;            // the byte after FF
  std::vector<std::uint8_t> payload;  // after the length field; empty for SOI, EOI and RSTn
};

// Every marker from SOI to EOI, the entropy-coded data after SOS skipped (its restart markers
// listed); nothing when the structure is broken.
std::optional<std::vector<JpegSegment>> jpeg_segments(std::span<const std::uint8_t> jpeg);

}  // namespace kivo::test_support

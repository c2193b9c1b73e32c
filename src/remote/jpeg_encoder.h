// Baseline JPEG frames of captured pictures, within a byte budget. The encoder reads the pixels in
// the order the capture left them (packed RGB, or an X server's 32-bit pixels), with no pass that
// converts or copies them first. The output starts at
// min(budget, 256 KiB) and may grow to min(budget, 2 MiB); a picture that needs more fails to
// encode, which is how a frame over its budget is told. Standard Huffman tables, no restart
// markers, the JFIF header and no other application segment; chroma 2×2 subsampled below
// quality 90 and at full resolution from 90.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "remote/capture_layout.h"

namespace kivo::remote {

inline constexpr std::size_t jpeg_initial_capacity = 262144;
inline constexpr std::size_t jpeg_max_bytes = 2097152;
inline constexpr int jpeg_full_chroma_quality = 90;

// The sentence of a picture that does not fit its budget.
inline constexpr std::string_view jpeg_over_budget =
    "A imagem excede o teto de envio. Reduza a resolução ou aumente o limite de bitrate.";

// Encodes the pixels at quality 1..100 into at most min(budget, jpeg_max_bytes) bytes; or the
// sentence of the failure (jpeg_over_budget when the budget was the reason).
Result<std::vector<std::uint8_t>> encode_jpeg(const FramePixels& pixels, int quality,
                                              std::size_t budget);
// The same for width × height packed RGB pixels, exactly width × height × 3 bytes.
Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb,
                                              std::uint32_t width, std::uint32_t height,
                                              int quality, std::size_t budget);

// Told, before the encoder reads each band of rows (top to bottom, jpeg_band_rows at a time), the
// row below that band. It may not throw.
using RowsAhead = std::function<void(std::uint32_t end)>;
inline constexpr std::uint32_t jpeg_band_rows = 16;  // one row of 2×2-subsampled blocks

// The same bytes as encode_jpeg(pixels, quality, budget), with rows_ahead told of each band first
// (of none when the encoder fails before reading any; of part when it fails on the way).
Result<std::vector<std::uint8_t>> encode_jpeg(const FramePixels& pixels, int quality,
                                              std::size_t budget, const RowsAhead& rows_ahead);

}  // namespace kivo::remote

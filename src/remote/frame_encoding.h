// One captured frame as a JPEG within the frame's byte budget: the quality steps down by 10 to
// 30 while the picture does not fit, and the result passes the receiver's own check.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "remote/capture_layout.h"
#include "remote/jpeg_encoder.h"

namespace kivo::remote {

struct EncodedFrame {
  std::vector<std::uint8_t> jpeg;
  std::uint8_t quality = 0;  // the quality that fitted
};

// "Geometria de captura inválida." for a frame outside 1..1920 × 1..1080 or pixels that do not
// cover exactly its width and height; the over-budget sentence once quality 30 does not fit either.
// rows_ahead is told of the rows the first attempt reads (see encode_jpeg).
Result<EncodedFrame> encode_within_budget(const CapturedFrame& frame, std::uint8_t quality,
                                          std::uint64_t budget, const RowsAhead& rows_ahead = {});

}  // namespace kivo::remote

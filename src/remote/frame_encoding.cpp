#include "remote/frame_encoding.h"

#include "remote/adaptive_quality.h"
#include "remote/jpeg_encoder.h"
#include "remote/video_frame.h"
#include "remote/video_sender.h"

namespace kivo::remote {

Result<EncodedFrame> encode_within_budget(const CapturedFrame& frame, std::uint8_t quality,
                                          std::uint64_t budget, const RowsAhead& rows_ahead) {
  const std::uint32_t w = frame.layout.frame_width;
  const std::uint32_t h = frame.layout.frame_height;
  if (w < 1 || w > max_video_width || h < 1 || h > max_video_height || frame.pixels.width != w ||
      frame.pixels.height != h || !frame.pixels.complete()) {
    return error_from_static(capture_geometry_sentence);
  }
  const RowsAhead unseen;
  for (bool first = true;; first = false) {
    auto jpeg = encode_jpeg(frame.pixels, quality, budget, first ? rows_ahead : unseen);
    if (jpeg) {
      if (auto checked = check_jpeg_frame(w, h, *jpeg); !checked) {
        return std::unexpected(checked.error());
      }
      return EncodedFrame{std::move(*jpeg), quality};
    }
    const auto next = next_encode_quality(quality);
    if (!next) return error_from_static(jpeg_over_budget);
    quality = *next;
  }
}

}  // namespace kivo::remote

// What the technician's receiver reads from the video channel: a 16-byte header and the JPEG
// bytes behind it, checked as the receiver checks them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "remote/video_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const auto header = kivo::remote::decode_frame_header(input.first<16>());
  if (!kivo::remote::frame_header_acceptable(header, header.sequence)) return 0;
  const auto jpeg = input.subspan(16);
  (void)kivo::remote::check_jpeg_frame(header.width, header.height, jpeg);
  return 0;
}

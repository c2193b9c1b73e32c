#include "jpeg_decode.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kivo::test_support {
namespace {

struct Errors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

[[noreturn]] void leave(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}

void quiet(j_common_ptr) {}

bool decompress(jpeg_decompress_struct* cinfo, Errors* errors, const std::uint8_t* data,
                unsigned long size, unsigned scale, DecodedJpeg* out) {
  if (setjmp(errors->jump) != 0) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, size);
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = JCS_RGB;
  cinfo->scale_num = 1;
  cinfo->scale_denom = scale;
  jpeg_start_decompress(cinfo);
  out->width = cinfo->output_width;
  out->height = cinfo->output_height;
  out->rgb.resize(std::size_t{out->width} * out->height * 3);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out->rgb.data() + std::size_t{cinfo->output_scanline} * out->width * 3;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

}  // namespace

std::optional<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> jpeg, unsigned scale) {
  DecodedJpeg out;
  Errors errors;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = leave;
  errors.manager.output_message = quiet;
  if (!decompress(&cinfo, &errors, jpeg.data(), jpeg.size(), scale, &out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<JpegSegment>> jpeg_segments(std::span<const std::uint8_t> jpeg) {
  std::vector<JpegSegment> segments;
  std::size_t i = 0;
  bool in_scan = false;
  while (i + 1 < jpeg.size()) {
    if (in_scan) {
      // Entropy-coded data: FF 00 is a stuffed byte, FF D0..D7 a restart marker.
      if (jpeg[i] != 0xFF || jpeg[i + 1] == 0x00) {
        ++i;
        continue;
      }
      if (jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
        segments.push_back({jpeg[i + 1], {}});
        i += 2;
        continue;
      }
      in_scan = false;
    }
    if (jpeg[i] != 0xFF) {
      return std::nullopt;
    }
    const std::uint8_t marker = jpeg[i + 1];
    if (marker == 0xD8 || marker == 0xD9) {
      segments.push_back({marker, {}});
      i += 2;
      if (marker == 0xD9) {
        return i == jpeg.size() ? std::optional(segments) : std::nullopt;
      }
      continue;
    }
    if (i + 4 > jpeg.size()) {
      return std::nullopt;
    }
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (length < 2 || i + 2 + length > jpeg.size()) {
      return std::nullopt;
    }
    segments.push_back({marker, {jpeg.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                 jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + length)}});
    i += 2 + length;
    in_scan = marker == 0xDA;
  }
  return std::nullopt;
}

}  // namespace kivo::test_support

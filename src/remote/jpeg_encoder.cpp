#include "remote/jpeg_encoder.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <new>

namespace kivo::remote {
namespace {

constexpr std::string_view encode_failed = "Não foi possível codificar o quadro da tela.";

// The output buffer: grows by doubling up to the limit, plus one byte beyond it whose use proves
// the picture did not fit (the library asks for room as soon as the buffer is full, even after
// its last byte).
struct BudgetDestination {
  jpeg_destination_mgr manager{};
  std::vector<std::uint8_t>* out = nullptr;
  std::size_t initial = 0;
  std::size_t limit = 0;
  bool over_budget = false;
  bool out_of_memory = false;
};

// Library failures leave through here: back to the setjmp in compress(), over frames of the
// library's C code and of the callbacks below, none of which holds an object to destroy.
struct ErrorManager {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

[[noreturn]] void leave_on_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(errors->jump, 1);
}

void no_message(j_common_ptr) {}

BudgetDestination& destination_of(j_compress_ptr cinfo) {
  return *reinterpret_cast<BudgetDestination*>(cinfo->dest);
}

// Resizes the buffer; false when there is no memory. No exception leaves a callback.
bool resize(BudgetDestination& d, std::size_t size) noexcept {
  try {
    d.out->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    d.out_of_memory = true;
    return false;
  }
}

void init_destination(j_compress_ptr cinfo) {
  BudgetDestination& d = destination_of(cinfo);
  if (!resize(d, d.initial)) {
    leave_on_error(reinterpret_cast<j_common_ptr>(cinfo));
  }
  d.manager.next_output_byte = d.out->data();
  d.manager.free_in_buffer = d.out->size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  BudgetDestination& d = destination_of(cinfo);
  const std::size_t used = d.out->size();
  if (used > d.limit) {
    d.over_budget = true;
    leave_on_error(reinterpret_cast<j_common_ptr>(cinfo));
  }
  const std::size_t next = used >= d.limit ? d.limit + 1 : std::min(d.limit, used * 2);
  if (!resize(d, next)) {
    leave_on_error(reinterpret_cast<j_common_ptr>(cinfo));
  }
  d.manager.next_output_byte = d.out->data() + used;
  d.manager.free_in_buffer = next - used;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  BudgetDestination& d = destination_of(cinfo);
  const std::size_t used = d.out->size() - d.manager.free_in_buffer;
  if (used > d.limit) {
    d.over_budget = true;
    leave_on_error(reinterpret_cast<j_common_ptr>(cinfo));
  }
  d.out->resize(used);  // shrinking never allocates
}

// libjpeg-turbo's extended input colour spaces read the captured layouts as they are.
J_COLOR_SPACE colour_space(PixelOrder order) {
  switch (order) {
    case PixelOrder::bgrx:
      return JCS_EXT_BGRX;
    case PixelOrder::xrgb:
      return JCS_EXT_XRGB;
    case PixelOrder::rgb:
      break;
  }
  return JCS_RGB;
}

// The whole compression between one setjmp and the library's clean-up. Only plain C values live
// in this frame.
bool compress(jpeg_compress_struct* cinfo, ErrorManager* errors, BudgetDestination* destination,
              JSAMPROW* rows, std::uint32_t width, std::uint32_t height, PixelOrder order,
              int quality, const RowsAhead* rows_ahead) {
  if (setjmp(errors->jump) != 0) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  cinfo->dest = &destination->manager;
  cinfo->image_width = width;
  cinfo->image_height = height;
  cinfo->input_components = static_cast<int>(bytes_per_pixel(order));
  cinfo->in_color_space = colour_space(order);
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->optimize_coding = FALSE;
  cinfo->arith_code = FALSE;
  cinfo->restart_interval = 0;
  cinfo->restart_in_rows = 0;
  cinfo->write_JFIF_header = TRUE;
  cinfo->write_Adobe_marker = FALSE;
  // The defaults sample chroma 2×2 (luma at twice the chroma's rate in both directions).
  const int luma_factor = quality >= jpeg_full_chroma_quality ? 1 : 2;
  cinfo->comp_info[0].h_samp_factor = luma_factor;
  cinfo->comp_info[0].v_samp_factor = luma_factor;
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    JDIMENSION end = cinfo->image_height;
    if (rows_ahead != nullptr) {
      end = std::min<JDIMENSION>(end, cinfo->next_scanline + jpeg_band_rows);
      (*rows_ahead)(end);
    }
    jpeg_write_scanlines(cinfo, rows + cinfo->next_scanline, end - cinfo->next_scanline);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const FramePixels& pixels, int quality,
                                              std::size_t budget) {
  return encode_jpeg(pixels, quality, budget, RowsAhead{});
}

Result<std::vector<std::uint8_t>> encode_jpeg(const FramePixels& pixels, int quality,
                                              std::size_t budget, const RowsAhead& rows_ahead) {
  const std::uint32_t width = pixels.width;
  const std::uint32_t height = pixels.height;
  if (!pixels.complete() || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
      quality < 1 || quality > 100) {
    return error_from_static(encode_failed);
  }
  std::vector<std::uint8_t> out;
  std::vector<JSAMPROW> rows;
  try {
    rows.reserve(height);
  } catch (const std::bad_alloc&) {
    return error_from_static(encode_failed);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(pixels.data + std::size_t{y} * pixels.stride);
  }
  BudgetDestination destination;
  destination.out = &out;
  destination.limit = std::min(budget, jpeg_max_bytes);
  if (destination.limit == 0) {
    return error_from_static(jpeg_over_budget);
  }
  destination.initial = std::min(destination.limit, jpeg_initial_capacity);
  destination.manager.init_destination = init_destination;
  destination.manager.empty_output_buffer = empty_output_buffer;
  destination.manager.term_destination = term_destination;
  ErrorManager errors;
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = leave_on_error;
  errors.manager.output_message = no_message;
  if (!compress(&cinfo, &errors, &destination, rows.data(), width, height, pixels.order, quality,
                rows_ahead ? &rows_ahead : nullptr)) {
    return error_from_static(destination.over_budget ? jpeg_over_budget : encode_failed);
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb,
                                              std::uint32_t width, std::uint32_t height,
                                              int quality, std::size_t budget) {
  if (rgb.size() != std::size_t{width} * height * 3) {
    return error_from_static(encode_failed);
  }
  // The library only reads the rows it is given.
  return encode_jpeg(FramePixels::packed_rgb(const_cast<std::uint8_t*>(rgb.data()), rgb.size(),
                                             width, height),
                     quality, budget);
}

}  // namespace kivo::remote

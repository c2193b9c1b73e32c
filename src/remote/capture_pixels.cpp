#include "remote/capture_pixels.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace kivo::remote {
namespace {

using platform::PixelFormat;
using platform::PixelView;

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

Channel channel_of(std::uint32_t mask) {
  return Channel{mask, std::countr_zero(mask), std::popcount(mask)};
}

bool channel_fits(std::uint32_t mask, std::uint8_t bytes_per_pixel) {
  if (mask == 0) {
    return false;
  }
  const auto c = channel_of(mask);
  const bool contiguous = (mask >> c.shift) == (std::uint32_t{1} << c.bits) - 1;
  return contiguous && c.bits <= 16 && c.shift + c.bits <= bytes_per_pixel * 8;
}

// Scales a colour's bits to 8 bits, rounding.
std::uint8_t expand(std::uint32_t pixel, const Channel& c) {
  const std::uint32_t value = (pixel & c.mask) >> c.shift;
  if (c.bits >= 8) {
    return static_cast<std::uint8_t>(value >> (c.bits - 8));
  }
  const std::uint32_t max = (std::uint32_t{1} << c.bits) - 1;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

bool is_xrgb(const PixelFormat& f) {
  return f.red_mask == 0x00ff0000 && f.green_mask == 0x0000ff00 && f.blue_mask == 0x000000ff;
}

// Where red, green and blue lie in a 4-byte pixel read as it is, when the format allows that.
struct ByteOffsets {
  int red = 0;
  int green = 1;
  int blue = 2;
};

std::optional<ByteOffsets> direct_offsets(const PixelFormat& f) {
  if (f.bytes_per_pixel != 4 || !is_xrgb(f)) {
    return std::nullopt;
  }
  return f.big_endian ? ByteOffsets{1, 2, 3} : ByteOffsets{2, 1, 0};
}

template <int Red, int Green, int Blue>
void xrgb_row_to_rgb(const std::uint8_t* src, std::uint32_t width, std::uint8_t* dst) {
  for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
    dst[0] = src[Red];
    dst[1] = src[Green];
    dst[2] = src[Blue];
  }
}

// One row of any readable layout through its masks, `step` bytes a pixel in the output (3, or
// 4 with the fourth byte 0).
void masked_row(const std::uint8_t* src, std::uint32_t width, const PixelFormat& format,
                std::uint8_t* dst, int step) {
  const std::uint8_t bytes = format.bytes_per_pixel;
  const Channel red = channel_of(format.red_mask);
  const Channel green = channel_of(format.green_mask);
  const Channel blue = channel_of(format.blue_mask);
  for (std::uint32_t x = 0; x < width; ++x, src += bytes, dst += step) {
    std::uint32_t pixel = 0;
    for (int i = 0; i < bytes; ++i) {
      const int byte = format.big_endian ? i : bytes - 1 - i;
      pixel = (pixel << 8) | src[byte];
    }
    dst[0] = expand(pixel, red);
    dst[1] = expand(pixel, green);
    dst[2] = expand(pixel, blue);
    if (step == 4) {
      dst[3] = 0;
    }
  }
}

void convert_row(const std::uint8_t* src, std::uint32_t width, const PixelFormat& format,
                 std::uint8_t* dst) {
  if (direct_offsets(format)) {
    // Little-endian: B, G, R, X; big-endian: X, R, G, B.
    if (format.big_endian) {
      xrgb_row_to_rgb<1, 2, 3>(src, width, dst);
    } else {
      xrgb_row_to_rgb<2, 1, 0>(src, width, dst);
    }
  } else {
    masked_row(src, width, format, dst, 3);
  }
}

// Weights of one axis: frame position j covers the source interval [j·S/F, (j+1)·S/F); each
// source position it touches counts by its share of that interval, in units of 1/`one` that add
// up to exactly `one`, so that flat areas keep their colour exactly. Down the picture the unit is
// 1/256 (a weighted sum of bytes then fits 16 bits), across it 1/65536.
constexpr std::uint32_t down_one = 256;
constexpr std::uint32_t across_one = 65536;

struct AxisWeights {
  std::vector<std::uint32_t> start;  // F + 1 offsets into index and weight
  std::vector<std::uint32_t> index;
  std::vector<std::uint32_t> weight;
};

AxisWeights axis_weights(std::uint32_t source, std::uint32_t frame, std::uint32_t one) {
  AxisWeights axis;
  axis.start.reserve(frame + std::size_t{1});
  const std::size_t most = std::size_t{frame} * (source / frame + 2);
  axis.index.reserve(most);
  axis.weight.reserve(most);
  const std::uint64_t s = source;
  const std::uint64_t f = frame;
  for (std::uint64_t j = 0; j < f; ++j) {
    axis.start.push_back(static_cast<std::uint32_t>(axis.index.size()));
    const std::uint64_t lo = j * s;
    const std::uint64_t hi = lo + s;
    std::uint64_t covered = 0;
    std::uint64_t given = 0;
    for (std::uint64_t i = lo / f; i * f < hi; ++i) {
      covered += std::min((i + 1) * f, hi) - std::max(i * f, lo);
      const std::uint64_t total = (covered * one + s / 2) / s;
      axis.index.push_back(static_cast<std::uint32_t>(i));
      axis.weight.push_back(static_cast<std::uint32_t>(total - given));
      given = total;
    }
  }
  axis.start.push_back(static_cast<std::uint32_t>(axis.index.size()));
  return axis;
}

// The same weights with one count of taps for every frame position (missing ones weigh 0), so
// that the loop across a row has a fixed length.
struct FixedTaps {
  std::uint32_t count = 0;
  std::vector<std::uint32_t> first;   // the first source position of each frame position
  std::vector<std::uint32_t> weight;  // count a frame position
};

FixedTaps fixed_taps(const AxisWeights& axis, std::uint32_t source) {
  FixedTaps taps;
  const std::size_t frame = axis.start.size() - 1;
  for (std::size_t j = 0; j < frame; ++j) {
    taps.count = std::max(taps.count, axis.start[j + 1] - axis.start[j]);
  }
  taps.first.resize(frame);
  taps.weight.assign(frame * taps.count, 0);
  for (std::size_t j = 0; j < frame; ++j) {
    // Keep every tap inside the row: a frame position near the end starts early enough, with
    // weight 0 for the positions before its own.
    const std::uint32_t own = axis.index[axis.start[j]];
    const std::uint32_t first = std::min(own, source - taps.count);
    taps.first[j] = first;
    for (std::uint32_t k = axis.start[j]; k < axis.start[j + 1]; ++k) {
      taps.weight[j * taps.count + (axis.index[k] - first)] = axis.weight[k];
    }
  }
  return taps;
}

// A row of column sums (each colour times 256, 4 values a pixel) averaged across into the
// frame's RGB row: at most 65280 × 65536 plus the rounding, within 32 bits.
template <std::uint32_t Count>
void reduce_across(const std::uint16_t* sums, const FixedTaps& taps, std::uint32_t count,
                   ByteOffsets o, std::uint32_t frame_width, std::uint8_t* out) {
  const std::uint32_t n = Count != 0 ? Count : count;
  constexpr std::uint32_t half = std::uint32_t{1} << 23;
  for (std::uint32_t j = 0; j < frame_width; ++j, out += 3) {
    const std::uint16_t* p = sums + std::size_t{taps.first[j]} * 4;
    const std::uint32_t* w = taps.weight.data() + std::size_t{j} * n;
    std::uint32_t r = half;
    std::uint32_t g = half;
    std::uint32_t b = half;
    for (std::uint32_t t = 0; t < n; ++t, p += 4) {
      r += p[o.red] * w[t];
      g += p[o.green] * w[t];
      b += p[o.blue] * w[t];
    }
    out[0] = static_cast<std::uint8_t>(r >> 24);
    out[1] = static_cast<std::uint8_t>(g >> 24);
    out[2] = static_cast<std::uint8_t>(b >> 24);
  }
}

}  // namespace

std::optional<PixelOrder> direct_pixel_order(const PixelFormat& format) {
  if (!direct_offsets(format)) {
    return std::nullopt;
  }
  return format.big_endian ? PixelOrder::xrgb : PixelOrder::bgrx;
}

bool pixel_view_is_readable(const PixelView& view) {
  const PixelFormat& f = view.format;
  return view.data != nullptr && f.bytes_per_pixel >= 1 && f.bytes_per_pixel <= 4 &&
         channel_fits(f.red_mask, f.bytes_per_pixel) &&
         channel_fits(f.green_mask, f.bytes_per_pixel) &&
         channel_fits(f.blue_mask, f.bytes_per_pixel) &&
         view.stride >= std::size_t{view.width} * f.bytes_per_pixel;
}

void convert_to_rgb(const PixelView& view, std::uint8_t* rgb) {
  const std::size_t row_bytes = std::size_t{view.width} * 3;
  for (std::uint32_t y = 0; y < view.height; ++y) {
    convert_row(view.data + y * view.stride, view.width, view.format, rgb + y * row_bytes);
  }
}

Result<void> scale_to_rgb(const PixelView& view, std::uint32_t frame_width,
                          std::uint32_t frame_height, std::uint8_t* rgb) {
  // Down first: the frame row's source rows summed by their weights into column sums, a pass
  // over whole rows; then across, once per frame row.
  try {
    const FixedTaps across =
        fixed_taps(axis_weights(view.width, frame_width, across_one), view.width);
    const AxisWeights down = axis_weights(view.height, frame_height, down_one);
    const auto direct = direct_offsets(view.format);
    const ByteOffsets offsets = direct.value_or(ByteOffsets{});
    const std::size_t values = std::size_t{view.width} * 4;
    std::vector<std::uint8_t> converted(direct ? 0 : values);
    std::vector<std::uint16_t> column_sums(values);
    for (std::uint32_t j = 0; j < frame_height; ++j) {
      std::fill(column_sums.begin(), column_sums.end(), 0);
      for (std::uint32_t k = down.start[j]; k < down.start[j + 1]; ++k) {
        const std::uint8_t* row = view.data + down.index[k] * view.stride;
        if (!direct) {
          masked_row(row, view.width, view.format, converted.data(), 4);
          row = converted.data();
        }
        const auto w = static_cast<std::uint16_t>(down.weight[k]);
        // The weights of a frame row add up to 256: each sum stays within 255 × 256.
        for (std::size_t i = 0; i < values; ++i) {
          column_sums[i] = static_cast<std::uint16_t>(column_sums[i] + row[i] * w);
        }
      }
      std::uint8_t* out = rgb + std::size_t{j} * frame_width * 3;
      switch (across.count) {
        case 2:
          reduce_across<2>(column_sums.data(), across, 2, offsets, frame_width, out);
          break;
        case 3:
          reduce_across<3>(column_sums.data(), across, 3, offsets, frame_width, out);
          break;
        default:
          reduce_across<0>(column_sums.data(), across, across.count, offsets, frame_width, out);
      }
    }
  } catch (const std::bad_alloc&) {
    return error_from_static("Memória insuficiente para capturar a tela.");
  }
  return {};
}

}  // namespace kivo::remote

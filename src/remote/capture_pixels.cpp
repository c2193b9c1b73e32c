#include "remote/capture_pixels.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>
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

// One row of the view into packed RGB. The usual 32-bit layouts are read byte by byte; every
// other one through its masks.
void convert_row(const std::uint8_t* src, std::uint32_t width, const PixelFormat& format,
                 std::uint8_t* dst) {
  const std::uint8_t bytes = format.bytes_per_pixel;
  if (bytes == 4 && is_xrgb(format)) {
    // Little-endian: B, G, R, X; big-endian: X, R, G, B.
    const int r = format.big_endian ? 1 : 2;
    const int b = format.big_endian ? 3 : 0;
    for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
      dst[0] = src[r];
      dst[1] = src[1 + (format.big_endian ? 1 : 0)];
      dst[2] = src[b];
    }
    return;
  }
  const Channel red = channel_of(format.red_mask);
  const Channel green = channel_of(format.green_mask);
  const Channel blue = channel_of(format.blue_mask);
  for (std::uint32_t x = 0; x < width; ++x, src += bytes, dst += 3) {
    std::uint32_t pixel = 0;
    for (int i = 0; i < bytes; ++i) {
      const int byte = format.big_endian ? i : bytes - 1 - i;
      pixel = (pixel << 8) | src[byte];
    }
    dst[0] = expand(pixel, red);
    dst[1] = expand(pixel, green);
    dst[2] = expand(pixel, blue);
  }
}

// Weights of one axis: frame position j covers the source interval [j·S/F, (j+1)·S/F); each
// source position it touches counts by its share of that interval, in units of 1/65536 that
// add up to exactly 65536.
constexpr std::uint32_t weight_one = 65536;

struct AxisWeights {
  std::vector<std::uint32_t> start;  // F + 1 offsets into index and weight
  std::vector<std::uint32_t> index;
  std::vector<std::uint32_t> weight;
};

AxisWeights axis_weights(std::uint32_t source, std::uint32_t frame) {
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
      const std::uint64_t total = (covered * weight_one + s / 2) / s;
      axis.index.push_back(static_cast<std::uint32_t>(i));
      axis.weight.push_back(static_cast<std::uint32_t>(total - given));
      given = total;
    }
  }
  axis.start.push_back(static_cast<std::uint32_t>(axis.index.size()));
  return axis;
}

// A source row averaged across: each frame column's colours times 256.
void reduce_row(const std::uint8_t* rgb, const AxisWeights& across, std::uint32_t frame_width,
                std::uint16_t* out) {
  for (std::uint32_t j = 0; j < frame_width; ++j) {
    std::uint32_t r = 0;
    std::uint32_t g = 0;
    std::uint32_t b = 0;
    for (std::uint32_t k = across.start[j]; k < across.start[j + 1]; ++k) {
      const std::uint8_t* p = rgb + std::size_t{across.index[k]} * 3;
      const std::uint32_t w = across.weight[k];
      r += p[0] * w;
      g += p[1] * w;
      b += p[2] * w;
    }
    out[j * 3] = static_cast<std::uint16_t>((r + 128) >> 8);
    out[j * 3 + 1] = static_cast<std::uint16_t>((g + 128) >> 8);
    out[j * 3 + 2] = static_cast<std::uint16_t>((b + 128) >> 8);
  }
}

}  // namespace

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
  try {
    const AxisWeights across = axis_weights(view.width, frame_width);
    const AxisWeights down = axis_weights(view.height, frame_height);
    std::vector<std::uint8_t> source_row(std::size_t{view.width} * 3);
    std::vector<std::uint16_t> reduced(std::size_t{frame_width} * 3);
    std::vector<std::uint32_t> sum(std::size_t{frame_width} * 3);
    // A source row on the border of two frame rows is reduced once and used by both.
    std::uint32_t reduced_row = view.height;
    for (std::uint32_t j = 0; j < frame_height; ++j) {
      std::fill(sum.begin(), sum.end(), 0);
      for (std::uint32_t k = down.start[j]; k < down.start[j + 1]; ++k) {
        const std::uint32_t y = down.index[k];
        if (y != reduced_row) {
          convert_row(view.data + y * view.stride, view.width, view.format, source_row.data());
          reduce_row(source_row.data(), across, frame_width, reduced.data());
          reduced_row = y;
        }
        const std::uint32_t w = down.weight[k];
        for (std::size_t i = 0; i < sum.size(); ++i) {
          sum[i] += reduced[i] * w;  // at most 65280 × 65536 over the whole row: fits
        }
      }
      std::uint8_t* out = rgb + std::size_t{j} * frame_width * 3;
      for (std::size_t i = 0; i < sum.size(); ++i) {
        out[i] = static_cast<std::uint8_t>((sum[i] + (std::uint32_t{1} << 23)) >> 24);
      }
    }
  } catch (const std::bad_alloc&) {
    return error_from_static("Memória insuficiente para capturar a tela.");
  }
  return {};
}

}  // namespace kivo::remote

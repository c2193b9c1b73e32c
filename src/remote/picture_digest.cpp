#include "remote/picture_digest.h"

#include <xxhash.h>
// Where the library carries it, its own choice of the processor's widest vector instructions at
// run time (the same hash; the plain entry points use the baseline ones only).
#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <memory>

namespace kivo::remote {
namespace {

PictureDigest digest_of(XXH128_hash_t hash) { return {hash.low64, hash.high64}; }

}  // namespace

void PictureDigestRows::StateDeleter::operator()(XXH3_state_s* state) const noexcept {
  XXH3_freeState(state);
}

PictureDigestRows::PictureDigestRows(const FramePixels& pixels)
    : pixels_(pixels), row_bytes_(std::size_t{pixels.width} * bytes_per_pixel(pixels.order)) {
  if (!pixels.complete()) {
    return;
  }
  state_.reset(XXH3_createState());
  if (state_ && XXH3_128bits_reset(state_.get()) != XXH_OK) {
    state_.reset();
  }
}

PictureDigestRows::~PictureDigestRows() = default;

void PictureDigestRows::hash_rows_before(std::uint32_t end) noexcept {
  if (!state_) {
    return;
  }
  end = std::min(end, pixels_.height);
  if (end <= next_row_) {
    return;
  }
  const std::uint8_t* first = pixels_.data + std::size_t{next_row_} * pixels_.stride;
  if (pixels_.stride == row_bytes_) {
    XXH3_128bits_update(state_.get(), first, row_bytes_ * (end - next_row_));
  } else {
    for (std::uint32_t y = next_row_; y < end; ++y, first += pixels_.stride) {
      XXH3_128bits_update(state_.get(), first, row_bytes_);
    }
  }
  next_row_ = end;
}

PictureDigest PictureDigestRows::finish() noexcept {
  if (!state_) {
    return {};
  }
  hash_rows_before(pixels_.height);
  return digest_of(XXH3_128bits_digest(state_.get()));
}

PictureDigest picture_digest(const FramePixels& pixels) {
  if (!pixels.complete()) {
    return {};
  }
  const std::size_t row = std::size_t{pixels.width} * bytes_per_pixel(pixels.order);
  if (pixels.stride == row) {
    return digest_of(XXH3_128bits(pixels.data, row * pixels.height));
  }
  PictureDigestRows rows(pixels);
  return rows.finish();
}

}  // namespace kivo::remote

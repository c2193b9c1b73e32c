#include "remote/picture_digest.h"

#include <xxhash.h>

#include <memory>

namespace kivo::remote {
namespace {

struct StateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

PictureDigest digest_of(XXH128_hash_t hash) { return {hash.low64, hash.high64}; }

}  // namespace

PictureDigest picture_digest(const FramePixels& pixels) {
  if (!pixels.complete()) {
    return {};
  }
  const std::size_t row = std::size_t{pixels.width} * bytes_per_pixel(pixels.order);
  if (pixels.stride == row) {
    return digest_of(XXH3_128bits(pixels.data, row * pixels.height));
  }
  const std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
  if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) {
    return {};
  }
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    XXH3_128bits_update(state.get(), pixels.data + y * pixels.stride, row);
  }
  return digest_of(XXH3_128bits_digest(state.get()));
}

}  // namespace kivo::remote

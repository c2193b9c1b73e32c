// The sender's fingerprint of a frame's pixels, to tell an unchanged picture from a new one. It
// never leaves the customer's computer and defends against no one, so a fast 128-bit
// non-cryptographic hash (XXH3) serves: at 1080p it costs a small fraction of a cryptographic one.
#pragma once

#include <cstdint>

#include "remote/capture_layout.h"

namespace kivo::remote {

struct PictureDigest {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  bool operator==(const PictureDigest&) const = default;
};

// Over the pixels row by row, padding between rows left out; the unused byte of a four-byte
// pixel counts, as the display leaves it the same from grab to grab.
PictureDigest picture_digest(const FramePixels& pixels);

}  // namespace kivo::remote

// The sender's fingerprint of a frame's pixels, to tell an unchanged picture from a new one. It
// never leaves the customer's computer and defends against no one, so a fast 128-bit
// non-cryptographic hash (XXH3) serves: at 1080p it costs a small fraction of a cryptographic one.
#pragma once

#include <cstdint>
#include <memory>

#include "remote/capture_layout.h"

struct XXH3_state_s;

namespace kivo::remote {

struct PictureDigest {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  bool operator==(const PictureDigest&) const = default;
};

// Over the pixels row by row, padding between rows left out; the unused byte of a four-byte
// pixel counts, as the display leaves it the same from grab to grab.
PictureDigest picture_digest(const FramePixels& pixels);

// The same digest taken a band of rows at a time, so that each band can be hashed just before
// the encoder reads it, while it is in the cache: one read of a fresh grab from memory, not two.
// The pixels must outlive it and stay unchanged.
class PictureDigestRows {
 public:
  explicit PictureDigestRows(const FramePixels& pixels);
  ~PictureDigestRows();
  PictureDigestRows(const PictureDigestRows&) = delete;
  PictureDigestRows& operator=(const PictureDigestRows&) = delete;

  // Hashes the rows not yet hashed below `end` (clamped to the height).
  void hash_rows_before(std::uint32_t end) noexcept;
  // The rest of the rows, then the digest: picture_digest(pixels), whatever bands came before.
  PictureDigest finish() noexcept;

 private:
  struct StateDeleter {
    void operator()(XXH3_state_s* state) const noexcept;
  };
  FramePixels pixels_;
  std::size_t row_bytes_ = 0;
  std::uint32_t next_row_ = 0;
  std::unique_ptr<XXH3_state_s, StateDeleter> state_;
};

}  // namespace kivo::remote

/*
 * Fills buffers from OpenSSL's RAND_bytes; the vector and hex helpers are built on top of that
 * fill.
 */
#include "base/random.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <openssl/rand.h>

#include "base/hex.h"

namespace kivo::base {

void random_fill(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int count, so larger buffers are filled in chunks of at most INT_MAX
    // bytes; an empty span makes no call.
    const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) std::abort();
    out = out.subspan(chunk);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  random_fill(out);
  return out;
}

std::string random_hex(std::size_t byte_count) { return hex_lower(random_bytes(byte_count)); }

}  // namespace kivo::base

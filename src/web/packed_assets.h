// The page assets built into the program: each stored as a Brotli stream with its path and
// content type. The table is generated at build time from the built pages (tools/pack_assets).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::web {

struct PackedAsset {
  std::string_view path;  // without the leading "/": "index.html", "assets/main-Bz8JrFTc.js"
  std::string_view content_type;
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // of the decompressed bytes
};

// The ten assets, in a fixed order.
std::span<const PackedAsset> packed_assets();

// The asset stored under exactly this path, or nullptr.
const PackedAsset* find_packed_asset(std::string_view path);

// The asset's original bytes. Fails when the stored stream does not decompress to exactly the
// recorded size (a broken build).
Result<std::string> unpack_asset(const PackedAsset& asset);

}  // namespace kivo::web

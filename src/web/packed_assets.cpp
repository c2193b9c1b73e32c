/*
 * Looks up built-in page assets by exact path and decompresses their Brotli streams to the
 * recorded size.
 */
#include "web/packed_assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace kivo::web {

const PackedAsset* find_packed_asset(std::string_view path) {
  const auto assets = packed_assets();
  const auto found = std::ranges::find(assets, path, &PackedAsset::path);
  return found == assets.end() ? nullptr : &*found;
}

Result<std::string> unpack_asset(const PackedAsset& asset) {
  // The buffer holds exactly the recorded size: a longer stream makes the decoder fail, and a
  // shorter one is caught by the size check.
  std::string bytes(asset.size, '\0');
  std::size_t decoded_size = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
    return error_from_static("Não foi possível abrir a interface do aplicativo.");
  }
  return bytes;
}

}  // namespace kivo::web

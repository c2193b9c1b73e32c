/*
 * Answers page requests from the packed assets. A request path is decoded and mapped to an asset,
 * falling back to index.html. Each HTML page gets a fresh nonce written into both its body and its
 * matching CSP header.
 */
#include "web/serve_asset.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/random.h"
#include "web/content_policy.h"
#include "web/packed_assets.h"

namespace kivo::web {
namespace {

constexpr std::string_view kIndexPage = "index.html";

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// A "%" not followed by two hexadecimal digits is kept as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after '%': "%4" at the end is copied as is, and "%41" becomes 'A'.
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = hex_value(text[i + 1]);
      const auto low = hex_value(text[i + 2]);
      if (high && low) {
        out += static_cast<char>(*high * 16 + *low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The decimal form of a random 64-bit number.
std::string fresh_nonce() {
  std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
  base::random_fill(bytes);
  std::uint64_t value = 0;
  // Eight random bytes give up to 20 decimal digits, which the policy builder's nonce check
  // accepts.
  std::memcpy(&value, bytes.data(), bytes.size());
  return std::to_string(value);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so replaced text is never scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string resolve_asset_path(std::string_view request_path) {
  // Only one trailing '/' is removed, before decoding, so "/" ends up empty and maps to
  // index.html.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) return std::string(kIndexPage);
  if (path.starts_with('/')) path.erase(0, 1);
  // For "/guide" the candidates are "guide", "guide.html" and "guide/index.html". An unmatched
  // path gets index.html, not an error.
  for (std::string candidate : {path, path + ".html", path + "/index.html"}) {
    if (find_packed_asset(candidate) != nullptr) return candidate;
  }
  return std::string(kIndexPage);
}

AssetResponse serve_asset(std::string_view path,
                          std::span<const std::string_view> host_script_hashes) {
  AssetResponse response;
  // The build refuses a page set without index.html, so the lookup always finds an asset.
  const PackedAsset* asset = find_packed_asset(resolve_asset_path(path));
  Result<std::string> bytes = asset != nullptr ? unpack_asset(*asset) : Result<std::string>();
  // A missing asset or a failed decompression gives status 500 with no body.
  if (asset == nullptr || !bytes) {
    response.status = 500;
    return response;
  }
  response.content_type = asset->content_type;
  response.body = std::move(*bytes);
  if (asset->path.ends_with(".html")) {
    // The same nonce goes into the body and the header, so the page's inline style matches its
    // policy.
    const std::string nonce = fresh_nonce();
    replace_all(response.body, style_nonce_placeholder, nonce);
    response.headers.emplace_back("Content-Security-Policy",
                                  content_security_policy(nonce, host_script_hashes));
  }
  return response;
}

}  // namespace kivo::web

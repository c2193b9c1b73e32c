/*
 * Tests how page requests map to build assets and what serve_asset returns. Page requests resolve
 * to index.html or remote.html. They come with a Content-Security-Policy header whose fresh
 * numeric nonce also replaces the page's style nonce placeholder. Other assets come with their
 * bytes unchanged, their content type and no headers. Expected bytes are read from the built UI
 * directory KIVO_UI_DIST_DIR, and the packed-asset tests check that every Brotli stream decodes to
 * exactly one of those files.
 */
#include "web/serve_asset.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "web/content_policy.h"
#include "web/packed_assets.h"

namespace kivo::web {
namespace {

// The whole file is read in binary. A missing file fails the test but still yields an empty
// string.
std::string built_page(const std::string& path) {
  std::ifstream in(std::filesystem::path(KIVO_UI_DIST_DIR) / path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the first header with exactly this name, or null. The pointer refers into the response,
// so the response must outlive it.
const std::string* header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The nonce of the response's policy, after checking that it is the only addition to the stored
// policy and that the page carries it in place of every placeholder.
std::string checked_nonce(const AssetResponse& response, const std::string& page) {
  const std::string* policy = header(response, "Content-Security-Policy");
  if (policy == nullptr) {
    ADD_FAILURE() << "no policy header";
    return {};
  }
  std::smatch match;
  // The nonce must be decimal digits.
  if (!std::regex_search(*policy, match, std::regex("'nonce-([0-9]+)'"))) {
    ADD_FAILURE() << *policy;
    return {};
  }
  const std::string nonce = match[1];
  // The whole header must equal the stored policy plus this nonce alone, so any hash or other
  // change fails.
  EXPECT_EQ(*policy, content_security_policy(nonce));

  std::string expected = built_page(page);
  const auto at = expected.find(style_nonce_placeholder);
  EXPECT_NE(at, std::string::npos) << page << " has no style nonce placeholder";
  if (at != std::string::npos) expected.replace(at, style_nonce_placeholder.size(), nonce);
  EXPECT_EQ(response.body, expected);
  EXPECT_EQ(response.body.find(style_nonce_placeholder), std::string::npos);
  return nonce;
}

TEST(ResolveAssetPath, FollowsTheFallbacksAndEndsAtTheMainPage) {
  // Percent escapes such as %2F and %2d are decoded, and a trailing slash or a name without an
  // extension finds the .html page. Directories, unknown paths and a bad escape like %zz fall back
  // to index.html.
  const std::array<std::pair<std::string_view, std::string_view>, 14> cases{{
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/index", "index.html"},
      {"/remote", "remote.html"},
      {"/remote/", "remote.html"},
      {"/remote.html", "remote.html"},
      {"/assets/main-Bz8JrFTc.js", "assets/main-Bz8JrFTc.js"},
      {"/assets%2Fremote-Cd6NRyTw.css", "assets/remote-Cd6NRyTw.css"},
      {"/vimbo%2dmark.svg", "vimbo-mark.svg"},
      {"/assets/", "index.html"},
      {"/no-such-page", "index.html"},
      {"/remote.html%zz", "index.html"},
      {"//", "index.html"},
  }};
  for (const auto& [request, asset] : cases) {
    EXPECT_EQ(resolve_asset_path(request), asset) << "request " << request;
  }
}

TEST(ServeAsset, PagesComeWithThePolicyAndAFreshNonceInHeaderAndPage) {
  const std::array<std::pair<std::string_view, std::string>, 5> cases{{
      {"/", "index.html"},
      {"", "index.html"},
      {"/remote", "remote.html"},
      {"/remote.html", "remote.html"},
      {"/a/path/that/names/nothing", "index.html"},
  }};
  for (const auto& [request, page] : cases) {
    SCOPED_TRACE(std::string("request ") + std::string(request));
    const AssetResponse response = serve_asset(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/html");
    // The policy must be the only header.
    ASSERT_EQ(response.headers.size(), 1u);
    checked_nonce(response, page);
  }
}

TEST(ServeAsset, TwoLoadsOfAPageCarryTwoDifferentNonces) {
  const std::string first = checked_nonce(serve_asset("/"), "index.html");
  const std::string second = checked_nonce(serve_asset("/"), "index.html");
  // A non-empty first nonce shows that the pattern matched, so the inequality check means
  // something.
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second);
}

TEST(ServeAsset, HostScriptHashesJoinTheScriptSources) {
  const std::string_view hash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  const AssetResponse response = serve_asset("/remote", std::array{hash});
  const std::string* policy = header(response, "Content-Security-Policy");
  ASSERT_NE(policy, nullptr);
  // The hash follows 'self' and the directive ends right after it, so script-src carries no nonce.
  EXPECT_NE(policy->find(std::string("; script-src 'self' ") + std::string(hash) + "; "),
            std::string::npos)
      << *policy;
}

TEST(ServeAsset, OtherAssetsComeUnchangedWithTheirContentType) {
  const std::array<std::pair<std::string_view, std::string_view>, 8> cases{{
      {"assets/main-Bz8JrFTc.js", "text/javascript"},
      {"assets/remote-UgRcrtFR.js", "text/javascript"},
      {"assets/remote-view-CSzN-kO2.js", "text/javascript"},
      {"assets/main-D3y1SAzS.css", "text/css"},
      {"assets/remote-Cd6NRyTw.css", "text/css"},
      {"connection-hero.webp", "image/webp"},
      {"connection-background.webp", "image/webp"},
      {"vimbo-mark.svg", "image/svg+xml"},
  }};
  for (const auto& [path, type] : cases) {
    const AssetResponse response = serve_asset("/" + std::string(path));
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.content_type, type) << path;
    // Non-page assets carry no policy header.
    EXPECT_TRUE(response.headers.empty()) << path;
    EXPECT_EQ(response.body, built_page(std::string(path))) << path;
  }
}

TEST(PackedAssets, HoldExactlyTheBuiltPagesAndDecompressToTheirBytes) {
  // The packed count equals the number of built files, and each entry decodes to its file, so no
  // file is missing.
  ASSERT_EQ(packed_assets().size(), 10u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KIVO_UI_DIST_DIR)) {
    if (entry.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, 10u);
  for (const PackedAsset& asset : packed_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    // Each compressed stream is at most 63 bytes larger than its file.
    EXPECT_LT(asset.brotli.size(), asset.size + 64);
    const auto bytes = unpack_asset(asset);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, built_page(std::string(asset.path)));
  }
}

TEST(PackedAssets, ABrokenStreamIsRefused) {
  const PackedAsset& page = *find_packed_asset("index.html");
  // Keeps the first half of the stream, which cannot decode to the full page.
  std::vector<unsigned char> cut(page.brotli.begin(), page.brotli.begin() + page.brotli.size() / 2);
  EXPECT_FALSE(unpack_asset({page.path, page.content_type, cut, page.size}).has_value());
  // A stream that decodes to other than the recorded size is as broken.
  EXPECT_FALSE(unpack_asset({page.path, page.content_type, page.brotli, page.size + 1}).has_value());
  EXPECT_FALSE(unpack_asset({page.path, page.content_type, page.brotli, page.size - 1}).has_value());
}

}  // namespace
}  // namespace kivo::web

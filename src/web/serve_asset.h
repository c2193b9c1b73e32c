// The answer of the program's scheme to a page's request for a path: the embedded asset the
// path leads to, decompressed, with its content type, and for the HTML pages the content
// security policy with a fresh style nonce.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::web {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The stored asset path a request path leads to: a trailing "/" is dropped, percent-escapes are
// decoded, the empty path is "index.html", else the leading "/" is dropped; then the path
// itself, the path + ".html" and the path + "/index.html" are tried in turn. A path that names
// nothing leads to "index.html": never an error page.
std::string resolve_asset_path(std::string_view request_path);

// Answers a request for the path as it appears in the address (leading "/", percent-escapes
// kept, no query). HTML pages get a new nonce from the system's random generator in place of
// every style-nonce placeholder, and the header "Content-Security-Policy" with that nonce in
// style-src and the host's script hashes (quoted 'sha256-…' forms) in script-src. Status 500
// with an empty body only when a stored asset does not decompress (a broken build).
AssetResponse serve_asset(std::string_view path,
                          std::span<const std::string_view> host_script_hashes = {});

}  // namespace kivo::web

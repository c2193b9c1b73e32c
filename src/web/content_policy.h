// The content security policy of the pages: one stored policy, extended per HTML response with
// that response's style nonce and the hashes of the host's own injected scripts.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kivo::web {

// The text the pages' one inline style element carries as its nonce; replaced per response.
inline constexpr std::string_view style_nonce_placeholder = "__KIVO_STYLE_NONCE__";

// The policy with the nonce (decimal digits) added to style-src as a 'nonce-' source and the
// script hashes (each the quoted form 'sha256-<44 base64 characters>') added to script-src.
// Without arguments: the policy as stored. A malformed nonce or hash is a programming error
// (std::invalid_argument): it could otherwise change the policy.
std::string content_security_policy(std::string_view style_nonce = {},
                                    std::span<const std::string_view> script_hashes = {});

}  // namespace kivo::web

/*
 * Assembles the CSP text from a fixed directive table. Per-response script hashes are appended to
 * script-src and a style nonce to style-src, after both are checked to be well formed.
 */
#include "web/content_policy.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kivo::web {
namespace {

struct Directive {
  std::string_view name;
  std::string_view sources;
};

constexpr std::string_view kScriptSrc = "script-src";
constexpr std::string_view kStyleSrc = "style-src";

// Directives are emitted in this order, joined by "; ".
constexpr std::array<Directive, 10> kDirectives{{
    {"default-src", "'self'"},
    {kScriptSrc, "'self'"},
    {kStyleSrc, "'self' 'unsafe-inline'"},
    {"img-src", "'self' data: blob:"},
    {"font-src", "'self'"},
    {"connect-src", "ipc: kivo://ipc"},  // the host's command channel only
    {"object-src", "'none'"},
    {"base-uri", "'none'"},
    {"frame-src", "'none'"},
    {"form-action", "'none'"},
}};

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// 'sha256-' + 43 base64 characters + one '=' of padding + the closing quote: 53 characters.
bool is_script_hash(std::string_view text) {
  constexpr std::string_view prefix = "'sha256-";
  // The length 53 is 8 characters for "'sha256-", 43 digest characters, then "='". Only the 43
  // characters in between are checked as base64.
  if (text.size() != 53 || !text.starts_with(prefix) || !text.ends_with("='")) return false;
  const std::string_view digest = text.substr(prefix.size(), 43);
  return std::ranges::all_of(digest, is_base64_char);
}

bool is_nonce(std::string_view text) {
  // Digits only, at least one. The caller skips this check for an empty nonce, which means no
  // nonce at all.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string content_security_policy(std::string_view style_nonce,
                                    std::span<const std::string_view> script_hashes) {
  // All inputs are checked before any text is built, so a throw never leaves a partial policy.
  if (!style_nonce.empty() && !is_nonce(style_nonce)) {
    throw std::invalid_argument("style nonce must be decimal digits");
  }
  for (std::string_view hash : script_hashes) {
    if (!is_script_hash(hash)) throw std::invalid_argument("malformed script hash");
  }

  std::string policy;
  for (const Directive& directive : kDirectives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    policy += ' ';
    policy += directive.sources;
    // For example, nonce "42" turns style-src into "style-src 'self' 'unsafe-inline' 'nonce-42'".
    // Hashes follow 'self' in script-src in the order given.
    if (directive.name == kScriptSrc) {
      for (std::string_view hash : script_hashes) {
        policy += ' ';
        policy += hash;
      }
    } else if (directive.name == kStyleSrc && !style_nonce.empty()) {
      policy += " 'nonce-";
      policy += style_nonce;
      policy += '\'';
    }
  }
  return policy;
}

}  // namespace kivo::web

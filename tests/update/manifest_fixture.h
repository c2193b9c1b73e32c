// Manifests for the tests: a key pair from a fixed seed, payloads with both editions' artifacts
// at a test origin, and envelopes signed over the payload's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "update/manifest.h"

namespace kivo::update::test {

inline constexpr std::array<std::uint8_t, 32> kSeed = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

inline std::array<std::uint8_t, 32> test_public_key() { return base::ed25519_public_key(kSeed); }

inline SiteOrigins test_origins(std::string site = "https://site.test:8444") {
  return {std::move(site), "https://alt.test:8444"};
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An installer of that size: "MZ" and a filler.
inline std::string installer_bytes(std::size_t size = 100000, char filler = 'x') {
  std::string bytes(size, filler);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  return bytes;
}

inline nlohmann::ordered_json artifact_json(const std::string& origin, std::string_view word,
                                            std::string_view version, const std::string& bytes) {
  return {{"url", origin + "/uploads/kivo/Kivo-" + std::string(word) + "-Setup-Leve-" +
                      std::string(version) + ".exe"},
          {"sha256", base::hex_lower(base::sha256(bytes))},
          {"bytes", bytes.size()}};
}

// A valid manifest payload of that version; both installers as given.
inline nlohmann::ordered_json payload_json(std::string_view version, const std::string& origin,
                                           const std::string& client_bytes = installer_bytes(),
                                           const std::string& technician_bytes =
                                               installer_bytes(100001, 'y')) {
  return {{"schema", 1},
          {"version", version},
          {"publishedAt", 1767225600},
          {"artifacts",
           {{"client", artifact_json(origin, "Cliente", version, client_bytes)},
            {"technician", artifact_json(origin, "Tecnico", version, technician_bytes)}}}};
}

inline std::string envelope_of(std::string_view payload, std::span<const std::uint8_t> signature) {
  return nlohmann::ordered_json{{"payload", base::base64_encode(payload)},
                                {"signature", base::base64_encode(signature)}}
      .dump();
}

// The payload signed with the fixed seed.
inline std::string signed_envelope(std::string_view payload) {
  return envelope_of(payload, base::ed25519_sign(kSeed, bytes_of(payload)));
}

}  // namespace kivo::update::test

// The signed update manifest: an envelope carrying the manifest as base64 with an Ed25519
// signature over its bytes. Nothing in a manifest is believed before the signature verified with
// the built-in update key; a manifest with one wrong field is refused as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::update {

inline constexpr std::size_t kManifestLimit = 16384;
inline constexpr std::uint64_t kInstallerMinBytes = 100000;
inline constexpr std::uint64_t kInstallerMaxBytes = 52428800;

// Where the installers may come from: the web site and its alternate host. Each is
// "https://host" with its port when it has one, as configured.
struct SiteOrigins {
  std::string site;
  std::string alternate;
};

// The build's web site and alternate host.
SiteOrigins build_site_origins();

struct Artifact {
  std::string url;     // in the web site's form once verified
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;

  bool operator==(const Artifact&) const = default;
};

struct Manifest {
  std::uint8_t schema = 0;
  std::string version;
  std::uint64_t published_at = 0;
  Artifact client;
  Artifact technician;
};

// Verifies and reads a fetched body with the given 32-byte verification key. On success both
// artifacts' urls are in the web site's form.
Result<Manifest> verify_update_manifest(std::span<const std::uint8_t> body,
                                        std::span<const std::uint8_t, 32> key,
                                        const SiteOrigins& origins);

// The web site's form of the installer address of that edition and version when candidate is
// it or its alternate-host form, byte for byte.
Result<std::string> expected_installer_url(std::string_view edition, std::string_view version,
                                           std::string_view candidate, const SiteOrigins& origins);

}  // namespace kivo::update

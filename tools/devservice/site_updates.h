// The web site's update and diagnostics routes, free of any transport: the signed manifest at
// "/uploads/kivo/latest.json" naming both editions' installers of the offered version, the
// installers themselves (generated, starting "MZ"), and "/kivo/diagnostico", which checks an
// uploaded report's shape and answers 201 with a fresh report reference. By default the
// offered version is the program's own, so nothing is held back.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_service.h"

namespace kivo::devservice {

inline constexpr std::size_t generated_installer_size = 131072;

class SiteUpdates {
 public:
  // The reply to a request on one of the routes above; nothing for any other path.
  std::optional<ServiceReply> handle(const ServiceRequest& request);

  // The origin the manifest's installer addresses begin with ("https://host:port").
  void set_origin(std::string origin);
  void set_offered_version(std::string version);
  // The Ed25519 private key (32-byte seed) that signs the manifest; unsigned routes answer 503
  // until one is set.
  void set_signing_seed(const std::array<std::uint8_t, 32>& seed);

  // The installer of an edition ("client" or "technician") for a version.
  static std::string installer(std::string_view edition, std::string_view version);
  // The manifest payload and its envelope as served now.
  std::string manifest_payload() const;
  std::string manifest_envelope() const;
  // The report references handed out so far.
  std::vector<std::string> report_ids() const;

 private:
  ServiceReply diagnostics(const ServiceRequest& request);

  mutable std::mutex mutex_;
  std::string origin_;
  std::string version_ = "0.2.22";
  std::optional<std::array<std::uint8_t, 32>> seed_;
  std::vector<std::string> report_ids_;
};

// The seed of an Ed25519 private key in PEM form; nothing when the file holds none.
std::optional<std::array<std::uint8_t, 32>> read_ed25519_seed(const std::string& pem_path);

}  // namespace kivo::devservice

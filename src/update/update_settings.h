// What an update check needs from the build, as one value the tests replace: the web site's
// origins, the update verification key, the site client's settings and the stall limit of the
// installer request.
#pragma once

#include <array>
#include <cstdint>

#include "core/https_client.h"
#include "update/manifest.h"

namespace kivo::update {

struct UpdateSettings {
  SiteOrigins origins;
  std::array<std::uint8_t, 32> key{};
  // Connect 8 s; the manifest request's total limit is the client's (120 s).
  core::ClientSettings client;
  // The installer request has no total limit: a slow link may take as long as it needs, but a
  // transfer that averages below 1,024 bytes/s over 30 s has stopped.
  core::HttpRequest::StallLimit installer_stall{1024, std::chrono::seconds(30)};
};

// The build's origins and key, the site client of the updates.
UpdateSettings default_update_settings();

}  // namespace kivo::update

// What an update check needs from the build, as one value the tests replace: the web site's
// origins, the update verification key, the site client's settings and the time limits of the
// installer request.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "core/https_client.h"
#include "update/manifest.h"

namespace kivo::update {

struct UpdateSettings {
  SiteOrigins origins;
  std::array<std::uint8_t, 32> key{};
  // Connect 8 s; the manifest request's total limit is the client's (120 s).
  core::ClientSettings client;
  // The whole installer request's time limit: 120 s, or as long as the installer's size takes at
  // 64 KiB/s when that is longer (800 s for the largest, 50 MiB). A slow link still brings it,
  // and a trickling site cannot hold the download lock, and every later check behind it, for
  // hours.
  std::chrono::seconds installer_least_time{120};
  std::uint64_t installer_floor_rate = 64 * 1024;  // bytes per second
  // Within that, a transfer that averages below 1,024 bytes/s over 30 s has stopped.
  core::HttpRequest::StallLimit installer_stall{1024, std::chrono::seconds(30)};
};

// The build's origins and key, the site client of the updates.
UpdateSettings default_update_settings();

// The whole installer request's time limit for an installer of that size.
std::chrono::milliseconds installer_time_limit(const UpdateSettings& settings,
                                               std::uint64_t bytes);

}  // namespace kivo::update

/*
 * Supplies the diagnostics report's USB and remote pieces. The USB summary always fails with the
 * unavailable sentence. The idle remote summary copies the stored settings under their mutex, then
 * derives the effective settings from that copy and prints both with settings_json.
 */
#include "app/report_sources.h"

#include <algorithm>
#include <mutex>

#include "app/sentences.h"

namespace kivo::app {
namespace {

nlohmann::json settings_json(const remote::StreamSettings& settings) {
  // Any mode other than manual is printed as "auto".
  return {{"mode", settings.mode == remote::StreamMode::manual ? "manual" : "auto"},
          {"width", settings.width},
          {"height", settings.height},
          {"fps", settings.fps},
          {"bitrateKbps", settings.bitrate_kbps},
          {"quality", settings.quality}};
}

// In automatic mode the customer's side applies at most 1280x720, 15 fps, two thirds of the
// bitrate within 500 to 5000 kbps and quality 65; manual settings apply as they are.
remote::StreamSettings effective_settings(const remote::StreamSettings& requested) {
  // Manual settings are returned unchanged.
  if (requested.mode == remote::StreamMode::manual) return requested;
  remote::StreamSettings effective = requested;
  // The resolution is replaced only above 921600 pixels. For example, 1920x1080 becomes 1280x720,
  // while 1280x720 itself is kept.
  if (requested.width * requested.height > 1280U * 720U) {
    effective.width = 1280;
    effective.height = 720;
  }
  effective.fps = std::min<std::uint32_t>(requested.fps, 15);
  // The division truncates. For example, 3000 gives 2000, 600 gives 400 and is raised to 500, and
  // 9000 gives 6000 and is lowered to 5000.
  effective.bitrate_kbps = std::clamp<std::uint32_t>(requested.bitrate_kbps * 2 / 3, 500, 5000);
  effective.quality = std::min<std::uint8_t>(requested.quality, 65);
  return effective;
}

}  // namespace

// This always fails.
Result<nlohmann::json> read_usb_summary() { return error_from_static(kUnavailableSentence); }

nlohmann::json idle_remote_summary(remote::RemoteState& state) {
  remote::StreamSettings settings;
  {
    // The lock is held only for the copy; the derivation works on the snapshot.
    const std::lock_guard lock(state.settings_mutex);
    settings = state.settings;
  }
  const auto effective = effective_settings(settings);
  // Only quality and targetFps come from the effective settings. All other figures are zero.
  return {{"state", "idle"},         {"role", ""},
          {"width", 0},              {"height", 0},
          {"fps", 0},                {"quality", effective.quality},
          {"targetFps", effective.fps}, {"bitrateKbps", 0},
          {"frames", 0},             {"bytes", 0},
          {"rttMs", 0},              {"encodeMs", 0},
          {"controlEnabled", false}, {"privacyEnabled", false},
          {"privacyPending", false}, {"settings", settings_json(settings)},
          {"effectiveSettings", settings_json(effective)}};
}

}  // namespace kivo::app

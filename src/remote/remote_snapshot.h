// The remote-desktop status as the pages and the diagnostics report see it: 21 keys in a fixed
// order from "state" to "privacyError", the summary the diagnostics report keeps of it, and the
// status before any session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "remote/stream_settings.h"

namespace kivo::remote {

struct RemoteSnapshot {
  // "idle", "starting", "waiting", "connected", "stopped" or "error".
  std::string state = "idle";
  // Absent when there is no remote session.
  std::optional<std::string> session_id;
  std::string role;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;  // measured over the last two seconds
  std::uint8_t quality = 65;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> message;
  bool control_enabled = false;
  StreamSettings settings;
  StreamSettings effective_settings{StreamMode::automatic, 1280, 720, 15, 4000, 65};
  bool configuration_pending = false;
  std::uint32_t target_fps = 15;
  std::uint64_t rtt_ms = 0;
  std::uint64_t encode_ms = 0;
  std::uint32_t bitrate_kbps = 0;
  bool privacy_enabled = false;
  bool privacy_pending = false;
  std::optional<std::string> privacy_error;

  bool operator==(const RemoteSnapshot&) const = default;
};

// The status with no session: the stored settings, their derived effective settings, all else
// zero, empty or false. The stored settings always pass the profile check.
RemoteSnapshot idle_snapshot(const StreamSettings& stored);

// The 21 keys in their order; absent texts are null.
nlohmann::ordered_json snapshot_json(const RemoteSnapshot& snapshot);

// The diagnostics report's "remoteSummary": the 17 keys without the session id, message,
// pending configuration and privacy error, every object's keys in byte order.
nlohmann::json remote_summary_json(const RemoteSnapshot& snapshot);

}  // namespace kivo::remote

/*
 * Builds the remote-desktop status objects. idle_snapshot fills a status from the stored settings
 * before any session. snapshot_json lays a status out as 21 keys in declaration order, with absent
 * texts as null. remote_summary_json reuses that object, re-sorted and with four keys removed.
 */
#include "remote/remote_snapshot.h"

namespace kivo::remote {
namespace {

// Absent text becomes JSON null rather than a missing key, so every key is always written.
template <class Json>
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

RemoteSnapshot idle_snapshot(const StreamSettings& stored) {
  RemoteSnapshot snapshot;
  snapshot.settings = stored;
  const auto derived = derive_effective_settings(stored);
  // If the derivation refuses the stored settings, they stand unchanged as the effective ones.
  snapshot.effective_settings = derived ? derived->effective : stored;
  // Quality and target rate mirror the effective settings; for example, auto 1920×1080 at 30 fps
  // and quality 75 gives 65 and 15.
  snapshot.quality = snapshot.effective_settings.quality;
  snapshot.target_fps = snapshot.effective_settings.fps;
  return snapshot;
}

nlohmann::ordered_json snapshot_json(const RemoteSnapshot& s) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["state"] = s.state;
  out["role"] = s.role;
  out["sessionId"] = optional_text<Json>(s.session_id);
  out["width"] = s.width;
  out["height"] = s.height;
  out["fps"] = s.fps;
  out["quality"] = s.quality;
  out["frames"] = s.frames;
  out["bytes"] = s.bytes;
  out["message"] = optional_text<Json>(s.message);
  out["controlEnabled"] = s.control_enabled;
  out["settings"] = stream_settings_json(s.settings);
  out["effectiveSettings"] = stream_settings_json(s.effective_settings);
  out["configurationPending"] = s.configuration_pending;
  out["targetFps"] = s.target_fps;
  out["rttMs"] = s.rtt_ms;
  out["encodeMs"] = s.encode_ms;
  out["bitrateKbps"] = s.bitrate_kbps;
  out["privacyEnabled"] = s.privacy_enabled;
  out["privacyPending"] = s.privacy_pending;
  out["privacyError"] = optional_text<Json>(s.privacy_error);
  return out;
}

nlohmann::json remote_summary_json(const RemoteSnapshot& s) {
  // nlohmann::json keeps its members in a sorted map: byte order of the key, nested ones too.
  nlohmann::json out(snapshot_json(s));
  // Removing these four of the 21 keys leaves the summary's 17.
  for (const char* key : {"sessionId", "message", "configurationPending", "privacyError"}) {
    out.erase(key);
  }
  return out;
}

}  // namespace kivo::remote

/*
 * Defines the frame-size ladder and the rules over stream settings. check_stream_profile bounds a
 * requested profile, derive_effective_settings turns it into the settings a session starts from,
 * and check_applied_profile verifies reported settings against the request. stream_settings_json
 * and read_stream_settings convert to and from the six-member JSON form. The reader accepts an
 * object or a positional array and leaves the profile check to its callers.
 */
#include "remote/stream_settings.h"

#include <algorithm>
#include <array>

#include "base/json.h"

namespace kivo::remote {
namespace {

// Ordered from smallest to largest, so comparing indices compares sizes; index 0 (640×360) also
// stands for any unknown size.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 5> ladder{{
    {640, 360}, {960, 540}, {1280, 720}, {1600, 900}, {1920, 1080}}};

constexpr std::array<std::string_view, 6> setting_keys{"mode",        "width", "height",
                                                       "fps", "bitrateKbps", "quality"};

// All bounds are inclusive: 5 and 30 fps, 500 and 100000 kbps, and quality 30 and 85 all pass.
bool within_profile_rates(const StreamSettings& s) {
  return s.fps >= 5 && s.fps <= 30 && s.bitrate_kbps >= 500 && s.bitrate_kbps <= 100000 &&
         s.quality >= 30 && s.quality <= 85;
}

std::optional<StreamSettings> from_values(const nlohmann::json& mode, const nlohmann::json& width,
                                          const nlohmann::json& height, const nlohmann::json& fps,
                                          const nlohmann::json& bitrate,
                                          const nlohmann::json& quality) {
  constexpr std::int64_t u32_max = 4294967295;
  const auto mode_text = base::json_string(mode);
  // The mode text must be exactly "manual" or "auto"; anything else refuses the whole value.
  if (!mode_text || (*mode_text != "manual" && *mode_text != "auto")) return std::nullopt;
  const auto w = base::json_integer(width, 0, u32_max);
  const auto h = base::json_integer(height, 0, u32_max);
  const auto f = base::json_integer(fps, 0, u32_max);
  const auto b = base::json_integer(bitrate, 0, u32_max);
  // Each value is bounded to its field's width, so the casts below cannot wrap.
  const auto q = base::json_integer(quality, 0, 255);
  if (!w || !h || !f || !b || !q) return std::nullopt;
  return StreamSettings{*mode_text == "auto" ? StreamMode::automatic : StreamMode::manual,
                        static_cast<std::uint32_t>(*w),
                        static_cast<std::uint32_t>(*h),
                        static_cast<std::uint32_t>(*f),
                        static_cast<std::uint32_t>(*b),
                        static_cast<std::uint8_t>(*q)};
}

}  // namespace

std::size_t ladder_index(std::uint32_t width, std::uint32_t height) {
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    if (ladder[i].first == width && ladder[i].second == height) return i;
  }
  // Unknown sizes land on 0, which is why is_offered_size rejects them along with 640×360.
  return 0;
}

std::pair<std::uint32_t, std::uint32_t> ladder_size(std::size_t index) {
  // Indices past the end clamp to 1920×1080.
  return ladder[std::min(index, ladder.size() - 1)];
}

bool is_offered_size(std::uint32_t width, std::uint32_t height) {
  return ladder_index(width, height) > 0;
}

Result<void> check_stream_profile(const StreamSettings& settings) {
  if (!is_offered_size(settings.width, settings.height) || !within_profile_rates(settings)) {
    return error_from_static(invalid_profile_sentence);
  }
  return {};
}

Result<QualityState> derive_effective_settings(const StreamSettings& requested) {
  if (auto checked = check_stream_profile(requested); !checked) {
    return std::unexpected(checked.error());
  }
  QualityState state;
  state.requested = requested;
  state.effective = requested;
  if (requested.mode == StreamMode::automatic) {
    StreamSettings& e = state.effective;
    // Indices 3 and 4 (1600×900 and 1920×1080) drop to 1280×720; smaller sizes stay.
    if (ladder_index(requested.width, requested.height) > 2) {
      e.width = 1280;
      e.height = 720;
    }
    e.fps = std::min<std::uint32_t>(requested.fps, 15);
    // Two thirds, rounded down, then clamped: 6000 kbps gives 4000, 600 gives 400 and then 500,
    // and 9000 gives 6000 and then 5000. The profile check above caps the request at 100000, so
    // the doubling cannot overflow.
    e.bitrate_kbps = std::clamp<std::uint32_t>(requested.bitrate_kbps * 2 / 3, 500, 5000);
    e.quality = std::min<std::uint8_t>(requested.quality, 65);
  }
  return state;
}

Result<std::pair<StreamSettings, StreamSettings>> check_applied_profile(
    const StreamSettings& requested, const StreamSettings& effective) {
  if (auto checked = check_stream_profile(requested); !checked) {
    return std::unexpected(checked.error());
  }
  // An effective 640×360 is accepted even though check_stream_profile would reject it as not
  // offered; only its rates are checked.
  if (effective.width == 640 && effective.height == 360) {
    if (!within_profile_rates(effective)) return error_from_static(invalid_profile_sentence);
  } else if (auto checked = check_stream_profile(effective); !checked) {
    return std::unexpected(checked.error());
  }
  // The effective size may not sit higher on the ladder, and fps, quality and bit rate may not
  // exceed the request. A manual request must keep its exact bit rate, and the modes must match.
  // For example, auto 1920×1080/30/6000/75 against 1280×720/15/4000/65 passes.
  const bool within =
      ladder_index(requested.width, requested.height) >=
          ladder_index(effective.width, effective.height) &&
      requested.fps >= effective.fps && requested.quality >= effective.quality &&
      requested.bitrate_kbps >= effective.bitrate_kbps &&
      (requested.bitrate_kbps == effective.bitrate_kbps ||
       requested.mode == StreamMode::automatic) &&
      requested.mode == effective.mode;
  if (!within) return error_from_static(profile_out_of_bounds_sentence);
  return std::pair{requested, effective};
}

nlohmann::ordered_json stream_settings_json(const StreamSettings& settings) {
  nlohmann::ordered_json out;
  out["mode"] = settings.mode == StreamMode::automatic ? "auto" : "manual";
  out["width"] = settings.width;
  out["height"] = settings.height;
  out["fps"] = settings.fps;
  out["bitrateKbps"] = settings.bitrate_kbps;
  out["quality"] = settings.quality;
  return out;
}

std::optional<StreamSettings> read_stream_settings(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.size() != setting_keys.size()) return std::nullopt;
    return from_values(value[0], value[1], value[2], value[3], value[4], value[5]);
  }
  // Exactly six members are required and each key must be found, so an extra or misspelt member
  // refuses the value.
  if (!value.is_object() || value.size() != setting_keys.size()) return std::nullopt;
  std::array<const nlohmann::json*, 6> members{};
  for (std::size_t i = 0; i < setting_keys.size(); ++i) {
    members[i] = base::find_member(value, setting_keys[i]);
    if (members[i] == nullptr) return std::nullopt;
  }
  return from_values(*members[0], *members[1], *members[2], *members[3], *members[4],
                     *members[5]);
}

std::optional<StreamSettings> read_stream_settings_text(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed) return std::nullopt;
  return read_stream_settings(*parsed);
}

}  // namespace kivo::remote

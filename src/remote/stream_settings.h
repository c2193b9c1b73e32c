// The stream settings a technician chooses (mode, frame size, frame rate, bit-rate ceiling, JPEG
// quality), the profiles offered, the settings in force on the customer's computer derived from
// them, the per-session record holding both with the adaptation's timing, the technician's check
// of what the customer reports back, and their JSON form.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo::remote {

// "manual" keeps the chosen settings; "auto" lets the customer's side adapt them.
enum class StreamMode : std::uint8_t { manual, automatic };

struct StreamSettings {
  StreamMode mode = StreamMode::automatic;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t bitrate_kbps = 6000;
  std::uint8_t quality = 75;

  bool operator==(const StreamSettings&) const = default;
};

// The requested and effective settings of one session and the adaptation's state; times are
// milliseconds since the session's start.
struct QualityState {
  bool stable = false;
  std::uint64_t stable_since_ms = 0;
  std::uint64_t last_change_ms = 0;
  std::uint64_t rtt_baseline_ms = 0;  // 0 = no sample yet
  StreamSettings requested;
  StreamSettings effective;

  bool operator==(const QualityState&) const = default;
};

inline constexpr std::string_view invalid_profile_sentence =
    "Perfil remoto inválido. Use uma resolução oferecida, 5–30 FPS, 500–100000 kbps e qualidade "
    "30–85.";
inline constexpr std::string_view profile_out_of_bounds_sentence =
    "Perfil remoto aplicado fora dos limites solicitados.";

// Index on the size ladder 640×360 (0), 960×540, 1280×720, 1600×900, 1920×1080 (4); any other
// size counts as 0.
std::size_t ladder_index(std::uint32_t width, std::uint32_t height);
// The ladder size at an index (0..4).
std::pair<std::uint32_t, std::uint32_t> ladder_size(std::size_t index);
// One of the four sizes offered to the technician (640×360 is not).
bool is_offered_size(std::uint32_t width, std::uint32_t height);

// An offered size, 5..30 fps, 500..100000 kbps and quality 30..85; the mode is not looked at.
Result<void> check_stream_profile(const StreamSettings& settings);
// A fresh state for requested: manual keeps it; auto caps the size at 1280×720, the rate at 15
// fps, the bit rate at two thirds within 500..5000 and the quality at 65.
Result<QualityState> derive_effective_settings(const StreamSettings& requested);
// The technician's check of settings the customer reports: both within their profiles and the
// effective ones nowhere above the requested ones.
Result<std::pair<StreamSettings, StreamSettings>> check_applied_profile(
    const StreamSettings& requested, const StreamSettings& effective);

// {"mode":…,"width":…,"height":…,"fps":…,"bitrateKbps":…,"quality":…} in that order.
nlohmann::ordered_json stream_settings_json(const StreamSettings& settings);
// Exactly the six members (or the six values as an array in that order), each of its type and
// range; no profile check. Nothing for anything else.
std::optional<StreamSettings> read_stream_settings(const nlohmann::json& value);
// The same from text, read strictly (duplicate members, bad UTF-8 and deep nesting refused).
std::optional<StreamSettings> read_stream_settings_text(std::string_view text);

}  // namespace kivo::remote

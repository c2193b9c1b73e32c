#include "remote/control_messages.h"

#include <limits>
#include <type_traits>

#include "base/json.h"
#include "remote/input_event_json.h"

namespace kivo::remote {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Deep enough for every record (three levels) and for modest values in the members a barrier
// or a release ignores; a frame of brackets stops here instead of driving a deep walk.
constexpr base::JsonLimits control_json_limits{.max_depth = 16,
                                               .allow_trailing_whitespace = true};

std::optional<std::uint64_t> id_member(const json& object) {
  const json* id = base::find_member(object, "id");
  return id ? base::json_unsigned(*id) : std::nullopt;
}

std::optional<bool> bool_member(const json& object, std::string_view name) {
  const json* member = base::find_member(object, name);
  return member ? base::json_bool(*member) : std::nullopt;
}

std::optional<StreamSettings> settings_member(const json& object, std::string_view name) {
  const json* member = base::find_member(object, name);
  return member ? read_stream_settings(*member) : std::nullopt;
}

std::optional<std::string> kind_of(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const json* kind = base::find_member(object, "kind");
  return kind ? base::json_string(*kind) : std::nullopt;
}

std::optional<ControlMessage> read_message(const json& v) {
  const auto kind = kind_of(v);
  if (!kind) return std::nullopt;
  if (*kind == "barrier") return ControlBarrier{};  // further members ignored
  if (*kind == "input") {
    const json* event = base::find_member(v, "event");
    if (!base::members_within(v, {"kind", "event"}) || event == nullptr) return std::nullopt;
    auto read = read_input_event(*event);
    if (!read) return std::nullopt;
    return ControlInput{std::move(*read)};
  }
  if (*kind == "configure") {
    if (!base::members_within(v, {"kind", "settings"})) return std::nullopt;
    const auto settings = settings_member(v, "settings");
    if (!settings) return std::nullopt;
    return ControlConfigure{*settings};
  }
  if (*kind == "privacy") {
    if (!base::members_within(v, {"kind", "enabled"})) return std::nullopt;
    const auto enabled = bool_member(v, "enabled");
    if (!enabled) return std::nullopt;
    return ControlPrivacy{*enabled};
  }
  return std::nullopt;
}

std::optional<ControlReply> read_reply(const json& v) {
  const auto kind = kind_of(v);
  if (!kind) return std::nullopt;
  if (*kind == "barrier") {
    const auto id = id_member(v);
    if (!base::members_within(v, {"kind", "id"}) || !id) return std::nullopt;
    return BarrierReply{*id};
  }
  if (*kind == "configured") {
    if (!base::members_within(v, {"kind", "id", "settings", "effective"})) return std::nullopt;
    const auto id = id_member(v);
    const auto settings = settings_member(v, "settings");
    const auto effective = settings_member(v, "effective");
    if (!id || !settings || !effective) return std::nullopt;
    return ConfiguredReply{*id, *settings, *effective};
  }
  if (*kind == "privacy") {
    if (!base::members_within(v, {"kind", "id", "requested", "enabled", "error"})) {
      return std::nullopt;
    }
    const auto id = id_member(v);
    const auto requested = bool_member(v, "requested");
    const auto enabled = bool_member(v, "enabled");
    if (!id || !requested || !enabled) return std::nullopt;
    PrivacyReply reply{*id, *requested, *enabled, std::nullopt};
    if (const json* error = base::find_member(v, "error"); error && !error->is_null()) {
      reply.error = base::json_string(*error);
      if (!reply.error) return std::nullopt;
    }
    return reply;
  }
  if (*kind == "status") {
    if (!base::members_within(v, {"kind", "settings", "effective", "rtt_ms", "encode_ms",
                                  "bitrate_kbps", "privacy_enabled"})) {
      return std::nullopt;
    }
    const auto settings = settings_member(v, "settings");
    const auto effective = settings_member(v, "effective");
    const json* rtt = base::find_member(v, "rtt_ms");
    const json* encode = base::find_member(v, "encode_ms");
    const json* bitrate = base::find_member(v, "bitrate_kbps");
    const auto rtt_ms = rtt ? base::json_unsigned(*rtt) : std::nullopt;
    const auto encode_ms = encode ? base::json_unsigned(*encode) : std::nullopt;
    const auto kbps =
        bitrate ? base::json_unsigned(*bitrate, std::numeric_limits<std::uint32_t>::max())
                : std::nullopt;
    const auto privacy = bool_member(v, "privacy_enabled");
    if (!settings || !effective || !rtt_ms || !encode_ms || !kbps || !privacy) {
      return std::nullopt;
    }
    return StatusReply{*settings, *effective, *rtt_ms, *encode_ms,
                       static_cast<std::uint32_t>(*kbps), *privacy};
  }
  return std::nullopt;
}

ordered_json message_json(const ControlMessage& message) {
  ordered_json out;
  std::visit(
      [&out](const auto& m) {
        using Kind = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<Kind, ControlInput>) {
          out["kind"] = "input";
          out["event"] = input_event_json(m.event);
        } else if constexpr (std::is_same_v<Kind, ControlBarrier>) {
          out["kind"] = "barrier";
        } else if constexpr (std::is_same_v<Kind, ControlConfigure>) {
          out["kind"] = "configure";
          out["settings"] = stream_settings_json(m.settings);
        } else {
          out["kind"] = "privacy";
          out["enabled"] = m.enabled;
        }
      },
      message);
  return out;
}

ordered_json reply_json(const ControlReply& reply) {
  ordered_json out;
  std::visit(
      [&out](const auto& r) {
        using Kind = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<Kind, BarrierReply>) {
          out["kind"] = "barrier";
          out["id"] = r.id;
        } else if constexpr (std::is_same_v<Kind, ConfiguredReply>) {
          out["kind"] = "configured";
          out["id"] = r.id;
          out["settings"] = stream_settings_json(r.settings);
          out["effective"] = stream_settings_json(r.effective);
        } else if constexpr (std::is_same_v<Kind, PrivacyReply>) {
          out["kind"] = "privacy";
          out["id"] = r.id;
          out["requested"] = r.requested;
          out["enabled"] = r.enabled;
          out["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
        } else {
          out["kind"] = "status";
          out["settings"] = stream_settings_json(r.settings);
          out["effective"] = stream_settings_json(r.effective);
          out["rtt_ms"] = r.rtt_ms;
          out["encode_ms"] = r.encode_ms;
          out["bitrate_kbps"] = r.bitrate_kbps;
          out["privacy_enabled"] = r.privacy_enabled;
        }
      },
      reply);
  return out;
}

// Compact, only the escapes JSON requires; text that is not UTF-8 cannot be written.
Result<std::string> compact(const ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    return error_from_static(invalid_control_message_sentence);
  }
}

}  // namespace

Result<std::string> control_request_body(const ControlRequest& request) {
  const auto* input = std::get_if<ControlInput>(&request.message);
  if (input != nullptr && !input_event_writable(input->event)) {
    // A fraction that is not finite has no JSON form; it must not go out as null.
    return error_from_static(invalid_control_message_sentence);
  }
  ordered_json out;
  out["id"] = request.id;
  out["message"] = message_json(request.message);
  return compact(out);
}

Result<std::string> control_reply_body(const ControlReply& reply) {
  return compact(reply_json(reply));
}

std::optional<ControlRequest> read_control_request(std::string_view body) {
  const auto value = base::parse_json_strict(body, control_json_limits);
  if (!value || !value->is_object() || !base::members_within(*value, {"id", "message"})) {
    return std::nullopt;
  }
  const auto id = id_member(*value);
  const json* message = base::find_member(*value, "message");
  if (!id || message == nullptr) return std::nullopt;
  auto read = read_message(*message);
  if (!read) return std::nullopt;
  return ControlRequest{*id, std::move(*read)};
}

std::optional<ControlReply> read_control_reply(std::string_view body) {
  const auto value = base::parse_json_strict(body, control_json_limits);
  if (!value) return std::nullopt;
  return read_reply(*value);
}

}  // namespace kivo::remote

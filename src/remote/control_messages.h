// The records of the control channel and their JSON bodies: the technician's requests (input,
// barrier, configure, privacy) and the customer's replies (barrier, configured, privacy,
// status). Bodies are written compactly with members in a fixed order and read strictly: one
// value, exact members, exact types, no duplicates at any level and bounded nesting. Ranges are
// the callers' to check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "remote/input_event.h"
#include "remote/stream_settings.h"

namespace kivo::remote {

inline constexpr std::size_t max_control_body = 4096;
inline constexpr std::string_view invalid_control_message_sentence =
    "Mensagem de controle inválida.";
inline constexpr std::string_view control_message_too_long_sentence =
    "Mensagem de controle excedeu o limite.";

// Requests, technician to customer.
struct ControlInput {
  InputEvent event;
  bool operator==(const ControlInput&) const = default;
};
// Asks for a barrier reply once every earlier request has been applied.
struct ControlBarrier {
  bool operator==(const ControlBarrier&) const = default;
};
struct ControlConfigure {
  StreamSettings settings;
  bool operator==(const ControlConfigure&) const = default;
};
struct ControlPrivacy {
  bool enabled = false;
  bool operator==(const ControlPrivacy&) const = default;
};
using ControlMessage = std::variant<ControlInput, ControlBarrier, ControlConfigure, ControlPrivacy>;

struct ControlRequest {
  std::uint64_t id = 0;  // 0 for input; the request id the answer repeats otherwise
  ControlMessage message;
  bool operator==(const ControlRequest&) const = default;
};

// Replies, customer to technician.
struct BarrierReply {
  std::uint64_t id = 0;
  bool operator==(const BarrierReply&) const = default;
};
struct ConfiguredReply {
  std::uint64_t id = 0;
  StreamSettings settings;   // as requested
  StreamSettings effective;  // now in force
  bool operator==(const ConfiguredReply&) const = default;
};
struct PrivacyReply {
  std::uint64_t id = 0;
  bool requested = false;
  bool enabled = false;
  std::optional<std::string> error;  // why the requested state could not be reached
  bool operator==(const PrivacyReply&) const = default;
};
struct StatusReply {
  StreamSettings settings;
  StreamSettings effective;
  std::uint64_t rtt_ms = 0;
  std::uint64_t encode_ms = 0;
  std::uint32_t bitrate_kbps = 0;
  bool privacy_enabled = false;
  bool operator==(const StatusReply&) const = default;
};
using ControlReply = std::variant<BarrierReply, ConfiguredReply, PrivacyReply, StatusReply>;

// The compact JSON body; "Mensagem de controle inválida." when a value cannot be written (a
// fraction that is not finite, a string that is not UTF-8). The length is not checked here.
Result<std::string> control_request_body(const ControlRequest& request);
Result<std::string> control_reply_body(const ControlReply& reply);

// The record a body holds under the reading rules; nothing for any violation.
std::optional<ControlRequest> read_control_request(std::string_view body);
std::optional<ControlReply> read_control_reply(std::string_view body);

}  // namespace kivo::remote

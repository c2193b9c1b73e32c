// The pages' view of the pairing session, returned by the create, join, status, approval and
// tunnel commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo::pairing {

struct SessionStatus {
  std::string mode = "usb";         // "usb" or "remote", as the service reports it
  std::optional<std::string> code;  // technician edition only: the pairing code
  std::string status = "waiting";   // the service's status word
  std::optional<std::string> session_id;
  std::optional<std::string> peer_label;
  std::uint64_t expires_at = 0;  // Unix seconds
  bool usb_transport_ready = false;
  std::string vpn_status = "not_configured";
  std::optional<std::string> virtual_ip;
  std::optional<std::string> peer_ip;
  bool network_ready = false;

  bool operator==(const SessionStatus&) const = default;
};

// Keys in the order mode, code, status, sessionId, peerLabel, expiresAt, usbTransportReady,
// vpnStatus, virtualIp, peerIp, networkReady; absent values as null.
nlohmann::ordered_json session_status_json(const SessionStatus& status);

}  // namespace kivo::pairing

/*
 * Turns the pages' session view into the JSON object the commands answer with. Every key is always
 * written, so a page never finds one missing.
 */
#include "pairing/session_status.h"

namespace kivo::pairing {

namespace {

// An absent value becomes JSON null rather than an empty string, so a page can tell a missing
// value from a blank one.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json session_status_json(const SessionStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mode"] = status.mode;
  out["code"] = optional_text(status.code);
  out["status"] = status.status;
  out["sessionId"] = optional_text(status.session_id);
  out["peerLabel"] = optional_text(status.peer_label);
  out["expiresAt"] = status.expires_at;
  out["usbTransportReady"] = status.usb_transport_ready;
  out["vpnStatus"] = status.vpn_status;
  out["virtualIp"] = optional_text(status.virtual_ip);
  out["peerIp"] = optional_text(status.peer_ip);
  out["networkReady"] = status.network_ready;
  return out;
}

}  // namespace kivo::pairing

// Records for the pairing tests: service replies as the reader makes them, tunnel parameters
// that pass validation, and credential texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/secret.h"
#include "pairing/pairing_session.h"
#include "pairing/service_protocol.h"
#include "vpn/vpn_config.h"

namespace kivo::pairing::test {

inline constexpr std::uint64_t far_future = 4'000'000'000;  // Unix seconds, year 2096

// The canonical credential text of 32 bytes of fill.
inline std::string credential_text(std::uint8_t fill) {
  return base::base64url_encode(std::vector<std::uint8_t>(32, fill));
}

// Valid tunnel parameters for host part local of the /30 at 10.78.5.0.
inline vpn::VpnConfig session_vpn(int local = 1) {
  const std::string self = "10.78.5." + std::to_string(local);
  const std::string peer = "10.78.5." + std::to_string(3 - local);
  return vpn::VpnConfig{self + "/32",
                        peer,
                        "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
                        std::string(vpn::accepted_vpn_endpoints()[0]),
                        {peer + "/32", std::string(vpn::hub_address) + "/32"},
                        1280,
                        25};
}

inline RemoteStatus reply(std::string mode, std::string status, std::string session_id = "sess_1234abcd") {
  RemoteStatus out;
  out.mode = std::move(mode);
  out.status = std::move(status);
  out.session_id = std::move(session_id);
  out.expires_at = far_future;
  return out;
}

// An approved remote reply with tunnel parameters and the credential of fill.
inline RemoteStatus approved_remote(std::uint8_t fill = 0x11) {
  RemoteStatus out = reply("remote", "approved");
  out.vpn = session_vpn();
  out.network_ready = true;
  out.remote_secret = base::Secret::from(credential_text(fill));
  return out;
}

// A session that merged its first reply (status, mode and id as given).
PairingSession merged_session(RemoteStatus first, std::string_view edition = "technician");

}  // namespace kivo::pairing::test

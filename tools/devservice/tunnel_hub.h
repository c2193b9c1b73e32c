// The tunnels' hub beside the local session service: one WireGuard interface of this machine
// (its wireguard-go already running, its key and port set) whose peers follow the sessions. An
// approved session's two ends become peers, each allowed its own tunnel address; a session that
// ended or expired loses them again, and the journal line says what each end sent and received.
// Every handshake the interface saw is told to the service, which reports a session's network
// ready from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace kivo::devservice {

class SessionService;

// One peer as `wg show <interface> dump` lists it.
struct HubPeer {
  std::string allowed_ips;
  std::int64_t latest_handshake = 0;  // Unix seconds, 0 for none yet
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

// The peers of `wg show <interface> dump`'s output, by public key; nothing when it is not one.
std::optional<std::map<std::string, HubPeer>> parse_hub_dump(const std::string& dump);

class TunnelHub {
 public:
  // The interface's public key, read with wg; nothing when wg cannot show it.
  static std::optional<std::string> public_key_of(const std::string& interface);

  // Follows the service every half second until destroyed.
  TunnelHub(std::string interface, SessionService& service);
  TunnelHub(const TunnelHub&) = delete;
  TunnelHub& operator=(const TunnelHub&) = delete;
  ~TunnelHub();

 private:
  void follow_once();

  std::string interface_;
  SessionService& service_;
  std::jthread thread_;
};

}  // namespace kivo::devservice

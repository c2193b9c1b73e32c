/*
 * Keeps a WireGuard interface's peers matched to the approved, unexpired sessions of a
 * SessionService by running wg commands through popen. A background jthread calls follow_once
 * about every half second. Each round parses the dump, passes every nonzero handshake time to
 * note_handshake, builds the wanted key-to-address map from sessions(), removes peers that are
 * unwanted or have the wrong address, and adds or re-addresses the wanted ones. Only strings
 * passing safe_word are put on a command line.
 */
#include "tunnel_hub.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "session_service.h"

namespace kivo::devservice {
namespace {

// The command's standard output, or nothing when it did not end well. The interface's name and
// the keys (base64) are all that goes into a command line.
std::optional<std::string> output_of(const std::string& command) {
  // pclose runs on the early returns too, through the unique_ptr.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    text.append(buffer, got);
  }
  // Released first so pclose is not called twice; a failing exit status discards whatever output
  // was read.
  if (::pclose(pipe.release()) != 0) return std::nullopt;
  return text;
}

// Accepts only base64 characters plus '-', '_' and '.', and refuses the empty string, so anything
// with spaces or other characters never reaches a command line.
bool safe_word(const std::string& word) {
  return !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                 "0123456789+/=-_.") == std::string::npos;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::map<std::string, HubPeer>> parse_hub_dump(const std::string& dump) {
  std::istringstream lines(dump);
  std::string line;
  // The first line is the interface's own.
  if (!std::getline(lines, line)) return std::nullopt;
  std::map<std::string, HubPeer> peers;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string word; std::getline(words, word, '\t');) fields.push_back(word);
    // wg's dump lists eight tab-separated fields per peer: key, preshared key, endpoint, allowed
    // IPs, latest handshake, bytes received, bytes sent, keepalive. A line of any other shape
    // rejects the whole dump; a dump holding only the interface line gives an empty map.
    if (fields.size() != 8) return std::nullopt;
    try {
      peers[fields[0]] = HubPeer{.allowed_ips = fields[3],
                                 .latest_handshake = std::stoll(fields[4]),
                                 .received = std::stoull(fields[5]),
                                 .sent = std::stoull(fields[6])};
    } catch (const std::exception&) {
      // stoll and stoull throw on text that is not a number; that also rejects the dump.
      return std::nullopt;
    }
  }
  return peers;
}

std::optional<std::string> TunnelHub::public_key_of(const std::string& interface) {
  if (!safe_word(interface)) return std::nullopt;
  auto key = output_of("wg show " + interface + " public-key");
  if (!key) return std::nullopt;
  while (!key->empty() && (key->back() == '\n' || key->back() == ' ')) key->pop_back();
  if (!safe_word(*key)) return std::nullopt;
  return key;
}

TunnelHub::TunnelHub(std::string interface, SessionService& service)
    : interface_(std::move(interface)), service_(service), thread_([this](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
          follow_once();
          woken.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; });
        }
      }) {}

TunnelHub::~TunnelHub() {
  // The stop request wakes the wait, so destruction does not wait out the rest of a half second.
  thread_.request_stop();
  thread_.join();
}

void TunnelHub::follow_once() {
  const auto dump = output_of("wg show " + interface_ + " dump");
  const auto peers = dump ? parse_hub_dump(*dump) : std::nullopt;
  // On failure nothing is changed, and the next round tries again.
  if (!peers) {
    std::fprintf(stderr, "Hub: wg cannot show %s\n", interface_.c_str());
    return;
  }
  for (const auto& [key, peer] : *peers) {
    // A handshake of 0 means none yet, so it is not reported.
    if (peer.latest_handshake > 0) service_.note_handshake(key, peer.latest_handshake);
  }
  // The peers the live approved sessions ask for: each end's key, allowed its tunnel address.
  std::map<std::string, std::string> wanted;
  const std::int64_t now = unix_now();
  for (const Session& session : service_.sessions()) {
    // Expiry is judged by this machine's clock, not the service's unix_now option; expires_at
    // equal to now already counts as ended.
    if (session.status != "approved" || session.expires_at <= now) continue;
    for (const bool technician : {true, false}) {
      const std::string& key =
          technician ? session.technician_public_key : session.client_public_key;
      // Keys that fail safe_word, such as a client's empty key before it joins, are left out. The
      // "/32" form is compared as text with the dump's allowed IPs.
      if (safe_word(key)) wanted[key] = party_address(session.subnet, technician) + "/32";
    }
  }
  for (const auto& [key, peer] : *peers) {
    // A peer with the wrong address is removed here and added again below with the right one.
    if (wanted.contains(key) && wanted.at(key) == peer.allowed_ips) continue;
    // A failed removal is skipped silently and retried in the next round.
    if (!output_of("wg set " + interface_ + " peer " + key + " remove")) continue;
    std::printf("Hub: peer %s (%s) removed; it sent %llu and received %llu bytes\n", key.c_str(),
                peer.allowed_ips.c_str(), static_cast<unsigned long long>(peer.received),
                static_cast<unsigned long long>(peer.sent));
  }
  for (const auto& [key, address] : wanted) {
    // peers still holds the old address of a peer removed above, so that peer is not skipped and
    // is set again.
    if (const auto it = peers->find(key); it != peers->end() && it->second.allowed_ips == address) {
      continue;
    }
    if (!output_of("wg set " + interface_ + " peer " + key + " allowed-ips " + address)) continue;
    std::printf("Hub: peer %s (%s) added\n", key.c_str(), address.c_str());
  }
  // Flushes so the journal lines appear promptly when stdout is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace kivo::devservice

/*
 * Builds each end of a remote session on the product's own start and stop calls. The firewall
 * preparation and script steps are replaced by calls that succeed at once. Around that it provides
 * what a benchmark needs: polling until frames flow, reading a process's resident memory, and
 * moving the process into a fresh network namespace whose loopback carries both tunnel addresses.
 */
#include "session_ends.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/secret.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_services.h"
#include "vpn/ipv4.h"

namespace kivo::bench {
namespace {

// Tunnel addresses of one session, carried by the namespace's loopback.
constexpr const char* customer_address = "10.78.5.1";
constexpr const char* technician_address = "10.78.5.2";

}  // namespace

SessionEnd::SessionEnd(const std::string& role, const remote::StreamSettings& settings) {
  remote::RemoteServices services = remote::default_remote_services();
  // Firewall preparation and script runs succeed without doing anything, and a script returns
  // empty output.
  services.prepare_firewall = [] { return Result<void>{}; };
  services.run_script = [](std::string_view, core::FixedText, std::string_view, base::Duration) {
    return Result<std::string>(std::string());
  };
  state_ = std::make_unique<remote::RemoteState>(std::move(services));
  {
    // The settings are stored under their mutex before the session is started.
    std::lock_guard lock(state_->settings_mutex);
    state_->settings = settings;
  }
  const bool client = role == "client";
  const std::vector<std::uint8_t> key(32, 0x5A);
  // A client passes the customer address first and the technician address second; any other role
  // passes them in the reverse order.
  remote::RemoteStartParams params{"KivoBench",
                                   std::string(32, 'b'),
                                   role,
                                   base::Secret(std::span<const std::uint8_t>(key)),
                                   *vpn::parse_ipv4(client ? customer_address : technician_address),
                                   *vpn::parse_ipv4(client ? technician_address : customer_address)};
  auto started = remote::start_remote_session(*state_, std::move(params));
  if (!started) {
    throw std::runtime_error(role + ": " + started.error().sentence());
  }
}

SessionEnd::~SessionEnd() {
  (void)remote::stop_remote_session(*state_);
  // Polls every 50 ms for up to 200 tries, 10 s in all, then lets the state go even if the session
  // has not settled.
  for (int i = 0; i < 200 && !remote::remote_session_settled(*state_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::shared_ptr<remote::RemoteSession> SessionEnd::session() {
  // Returns a copy of the session pointer taken under slot_mutex, so the pointer stays valid even
  // if the slot changes afterwards.
  std::lock_guard lock(state_->slot_mutex);
  return state_->session;
}

bool SessionEnd::wait_streaming(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto snapshot = remote::remote_status_snapshot(*state_);
    // A client counts as streaming once any frame has passed; a technician also needs control to
    // be enabled.
    if (snapshot.frames > 0 && (snapshot.role != "technician" || snapshot.control_enabled)) {
      return true;
    }
    // Either of these states ends the wait at once with false, rather than running out the limit.
    if (snapshot.state == "error" || snapshot.state == "stopped") return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::uint64_t resident_bytes(pid_t pid) {
  // A pid of 0 means this process, read through /proc/self.
  std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                       "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      // The value is in kilobytes: "VmRSS:   2048 kB" gives 2048 × 1024 = 2,097,152 bytes, since
      // stoull skips the spaces and stops at the unit.
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

bool enter_own_network() {
  // In a fresh network namespace the loopback starts down and has no addresses.
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first, so that setting IFF_UP keeps the other flags as they were.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  // up gates every step, so once one step fails the remaining addresses are not added; each
  // address is added as a /32 on lo.
  for (const char* address : {customer_address, technician_address}) {
    const std::string command = std::string("ip addr add ") + address + "/32 dev lo";
    up = up && std::system(command.c_str()) == 0;
  }
  return up;
}

}  // namespace kivo::bench

/*
 * Builds the shared doubles for the session lifecycle tests. RemoteDesktopDouble hands out
 * RemoteDesktop hooks as lambdas that capture the double and take its mutex, so test threads and
 * worker loops all see one consistent state. status_body writes a service reply as JSON. install
 * parses that reply with read_remote_status, merges it into a PairingSession and stores it under
 * the state's session lock, then records the remote authorization. The fixture points the platform
 * at a fake registry, and on_test_clock makes the service double read the platform's manual clock,
 * so service time moves with clock().advance.
 */
#include "lifecycle_fixture.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_merge.h"
#include "session_fixtures.h"
#include "support/journal_records.h"

namespace kivo::pairing::test {

// The hooks capture this, so the double must outlive every copy of them. With can_start false the
// start hook stays unset, which acts as a remote desktop that cannot start.
RemoteDesktop RemoteDesktopDouble::hooks(bool can_start) {
  RemoteDesktop hooks;
  hooks.stop_remote_session = [this](std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    stops_.push_back(id);
    // A stop with no id, or with the active id, clears the active session. A stop that names
    // another id is still recorded but leaves active_ alone. Every stop returns whatever
    // set_status last gave.
    if (!id || id == active_) active_.reset();
    return status_;
  };
  hooks.active_remote_session_id = [this] {
    std::lock_guard lock(mutex_);
    return active_;
  };
  hooks.remote_status_snapshot = [this] {
    std::lock_guard lock(mutex_);
    return status_;
  };
  hooks.remote_session_settled = [this] {
    std::lock_guard lock(mutex_);
    return settles_;
  };
  if (can_start) {
    hooks.start_remote_session = [this](RemoteStartParams params) -> Result<remote::RemoteSnapshot> {
      std::lock_guard lock(mutex_);
      starts_.push_back(params.session_id);
      // A configured failure is recorded in starts_ first and leaves active_ unchanged.
      if (start_failure_) return error_from(*start_failure_);
      active_ = params.session_id;
      // On success the started id becomes active, and the answer is always "waiting" for that id,
      // whatever status_ holds.
      return remote_status("waiting", params.session_id);
    };
  }
  return hooks;
}

void RemoteDesktopDouble::set_active(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  active_ = std::move(id);
}

void RemoteDesktopDouble::set_status(remote::RemoteSnapshot status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

void RemoteDesktopDouble::set_settles(bool settles) {
  std::lock_guard lock(mutex_);
  settles_ = settles;
}

void RemoteDesktopDouble::set_start_failure(std::optional<std::string> sentence) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(sentence);
}

std::vector<std::optional<std::string>> RemoteDesktopDouble::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

std::vector<std::string> RemoteDesktopDouble::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::string status_body(std::string_view mode, std::string_view status,
                        std::string_view session_id, bool network_ready, std::uint8_t fill) {
  nlohmann::ordered_json body{{"mode", mode},
                              {"code", nullptr},
                              {"status", status},
                              {"sessionId", session_id},
                              {"peerLabel", "Bancada 7"},
                              {"expiresAt", far_future},
                              {"usbTransportReady", false},
                              {"vpn", nullptr},
                              {"networkReady", network_ready},
                              {"remoteSecret", nullptr}};
  // Only an approved reply gets tunnel parameters. Only an approved remote one also gets the
  // credential built from fill, so a usb approval carries vpn while remoteSecret stays null.
  if (status == "approved") {
    const vpn::VpnConfig config = session_vpn();
    body["vpn"] = {{"address", config.address},
                   {"peerAddress", config.peer_address},
                   {"serverPublicKey", config.server_public_key},
                   {"endpoint", config.endpoint},
                   {"allowedIps", config.allowed_ips},
                   {"mtu", config.mtu},
                   {"persistentKeepalive", config.persistent_keepalive}};
    if (mode == "remote") body["remoteSecret"] = credential_text(fill);
  }
  return body.dump();
}

platform::HostConfig both_windows() {
  platform::HostConfig config;
  config.identifier = "com.kivousb.test";
  for (const char* label : {"main", "remote-viewer"}) {
    platform::WindowSpec spec;
    spec.label = label;
    config.windows.push_back(spec);
  }
  return config;
}

LifecycleTest::LifecycleTest() {
  // The platform keeps a raw pointer to registry_, so the registry must live as long as the test
  // does.
  registry_.set_texts("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301"});
  platform::current().registry = &registry_;
}

devservice::ServiceOptions LifecycleTest::on_test_clock() {
  devservice::ServiceOptions options;
  // The clock is read at each call, so advancing clock() also moves the service's time and the
  // expiries it computes.
  options.unix_now = [this] { return platform_.manual_clock().unix_seconds(); };
  return options;
}

std::shared_ptr<PairingState> LifecycleTest::make_state(std::string_view edition) {
  return make_state(edition, service_.url());
}

std::shared_ptr<PairingState> LifecycleTest::make_state(std::string_view edition,
                                                        std::string base_url) {
  // The production limits: they hold on a loaded machine.
  const core::ClientSettings settings =
      core::pinned_client_settings(core::PinnedClientKind::pairing);
  // Uses the production pinned settings against the given URL. A build failure is reported through
  // EXPECT_TRUE.
  auto built = new_pairing_state(edition, settings, std::move(base_url));
  EXPECT_TRUE(built.has_value());
  return *built;
}

std::shared_ptr<PairingSession> LifecycleTest::installed(const PairingState& state) {
  // The guard is a temporary, so the lock is held only for this read. The result is null when no
  // session is installed.
  return *state.session.lock();
}

std::shared_ptr<PairingSession> LifecycleTest::install(PairingState& state, std::string_view mode,
                                                       std::string_view status,
                                                       std::string_view session_id) {
  auto reply = read_remote_status(nlohmann::json::parse(status_body(mode, status, session_id)));
  EXPECT_TRUE(reply.has_value());
  auto session = std::make_shared<PairingSession>(merged_session(std::move(*reply), state.role));
  session->token = base::Secret::from("tok_" + base::random_hex(16));
  if (mode == "remote" && status == "approved") {
    session->vpn.status = vpn::VpnStatus::connected;
    session->vpn.tunnel_name = "KivoTest1";
    // The view is refreshed after the tunnel fields change, so the session's derived state sees
    // the connected tunnel.
    refresh_session_view(*session);
  }
  // held lives to the end of the function, so record_remote_authorization runs while the session
  // lock is still held.
  auto held = state.session.lock();
  *held = session;
  record_remote_authorization(state, *session);
  return session;
}

std::vector<kivo::test::LoggedRequest> LifecycleTest::requests(std::string_view method,
                                                               std::string_view path) const {
  std::vector<kivo::test::LoggedRequest> out;
  // Keeps exact matches of method and path in the order the double logged them.
  for (auto& request : service_.requests()) {
    if (request.method == method && request.path == path) out.push_back(std::move(request));
  }
  return out;
}

std::vector<nlohmann::json> LifecycleTest::records(std::string_view stage) {
  std::vector<nlohmann::json> out;
  // A record is kept only when its "stage" field equals stage exactly.
  for (auto& record : test_support::journal_records(platform_)) {
    if (record["stage"] == stage) out.push_back(std::move(record));
  }
  return out;
}

}  // namespace kivo::pairing::test

// What the tests of a session's life share: a platform on a manual clock (with a registry that
// gives the machine GUID), the service double over TLS, pairing states pointed at it, sessions
// installed as a merged service reply would leave them, reply bodies as the service writes them,
// and a remote desktop that records what it was asked and answers as set.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "platform/host.h"
#include "support/fake_registry.h"
#include "support/service_double.h"
#include "support/temp_platform.h"

namespace kivo::pairing::test {

// A remote status of the given state and session, all else as before any session.
inline remote::RemoteSnapshot remote_status(std::string state, std::string session_id) {
  remote::RemoteSnapshot snapshot;
  snapshot.state = std::move(state);
  snapshot.session_id = std::move(session_id);
  return snapshot;
}

// A remote desktop whose answers the test sets; safe to use from the loops' threads.
class RemoteDesktopDouble {
 public:
  RemoteDesktop hooks(bool can_start = true);

  void set_active(std::optional<std::string> id);
  void set_status(remote::RemoteSnapshot status);
  void set_settles(bool settles);
  void set_start_failure(std::optional<std::string> sentence);

  // The ids given to each stop, in order (nothing: stop whatever runs).
  std::vector<std::optional<std::string>> stops() const;
  // The session ids of each start, in order.
  std::vector<std::string> starts() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> active_;
  remote::RemoteSnapshot status_;
  bool settles_ = true;
  std::optional<std::string> start_failure_;
  std::vector<std::optional<std::string>> stops_;
  std::vector<std::string> starts_;
};

// A service reply's JSON body: the session as the service writes it, with tunnel parameters and
// the credential of fill when the reply is an approved remote one.
std::string status_body(std::string_view mode, std::string_view status,
                        std::string_view session_id = "sess_1234abcd", bool network_ready = true,
                        std::uint8_t fill = 0x11);

// The host's configuration with the two windows, "main" and "remote-viewer", both visible.
platform::HostConfig both_windows();

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest();

  // A pairing state of the edition talking to the double (or to base_url).
  std::shared_ptr<PairingState> make_state(std::string_view edition);
  std::shared_ptr<PairingState> make_state(std::string_view edition, std::string base_url);

  static std::shared_ptr<PairingSession> installed(const PairingState& state);

  // Installs a session that merged the reply of body (status_body) with a session token of its
  // own; a remote approved one also gets a connected tunnel, so that it is ready for remote
  // access and holds a fresh authorization.
  std::shared_ptr<PairingSession> install(PairingState& state, std::string_view mode,
                                          std::string_view status,
                                          std::string_view session_id = "sess_1234abcd");

  // The requests the double received with that method and path.
  std::vector<kivo::test::LoggedRequest> requests(std::string_view method,
                                                  std::string_view path) const;

  // The journal's records of that stage, in order.
  std::vector<nlohmann::json> records(std::string_view stage);

  base::ManualClock& clock() { return platform_.manual_clock(); }

  // The double keeps the program's manual time.
  devservice::ServiceOptions on_test_clock();

  test_support::TempPlatform platform_{test_support::TestClock::manual};
  test_support::FakeRegistry registry_;
  kivo::test::ServiceDouble service_{kivo::test::ServiceDouble::Certificate::development,
                                     on_test_clock()};
};

}  // namespace kivo::pairing::test

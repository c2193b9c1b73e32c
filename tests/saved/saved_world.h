// The world of the saved-access command and loop tests: a temporary platform on the manual clock,
// a Windows root with the installed client and a fake powershell.exe whose task script succeeds,
// the service double with its saved-machines API, and the pairing and saved-machines states of
// one edition pointed at it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/saved_commands.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "saved/saved_state.h"
#include "support/fake_elevation.h"
#include "support/fake_windows.h"
#include "support/service_double.h"
#include "support/temp_platform.h"

namespace kivo::saved::test {

inline constexpr const char* task_ok =
    R"({"ok":true,"stage":"remove","reasonCode":"ok","hresult":null})";

// A remote session approved at the double: its id and both parties' tokens.
struct ServiceSession {
  std::string id;
  std::string technician_token;
  std::string client_token;
};

// Manual time that moves only when the test advances it, so that no time limit or remote
// authorization lapses while a real fake program answers.
class WorldClock final : public base::Clock {
 public:
  base::MonoTime now() const override { return manual_.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return manual_.wall_now(); }
  void sleep_for(base::Duration d) override;
  void advance(base::Duration d) { manual_.advance(d); }
  void set_wall(std::chrono::system_clock::time_point wall) { manual_.set_wall(wall); }

 private:
  base::ManualClock manual_;
};

class SavedWorld {
 public:
  explicit SavedWorld(std::string edition);
  virtual ~SavedWorld();

  // Builds the two states again (after the store was changed on disk). Their requests have room
  // for a loaded machine; a test that waits for a stalled reply gives a total limit of its own.
  void rebuild(std::optional<std::chrono::milliseconds> total_limit = std::nullopt);

  ServiceSession approved_remote_session();
  // Installs a session of the double in the pairing state, ready for remote access.
  void install_ready_session(const ServiceSession& session, std::string_view token);
  // The remote-desktop hooks of a connected session with control and frames.
  void connect_remote(const std::string& session_id);
  // A fresh remote authorization for the installed session.
  void authorize_remote();

  std::vector<std::string> task_modes() const;
  std::vector<nlohmann::json> records(std::string_view stage) const;
  std::string store_bytes() const;

  std::string edition_;
  test_support::TempPlatform platform_{test_support::TestClock::manual};
  test_support::FakeWindows windows_;
  WorldClock clock_;
  test_support::FakeElevation elevation_;
  kivo::test::ServiceDouble service_;
  std::shared_ptr<pairing::PairingState> pairing_;
  std::shared_ptr<SavedMachinesState> saved_;
  SavedCommandDeps deps_;
  bool signed_in_ = true;
  int tickets_ = 0;
  remote::RemoteSnapshot snapshot_;
  int remote_stops_ = 0;
};

}  // namespace kivo::saved::test

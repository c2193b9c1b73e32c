/*
 * Builds the test world for the saved-machines flows: a test clock, a faked PowerShell that
 * answers `task_ok`, an installed client executable for elevation, and dependency callbacks backed
 * by members the tests change. `rebuild` creates fresh pairing and saved-machines states against
 * the fake service URL. Helper methods drive the fake service to an approved remote session,
 * install a ready pairing session, mark the remote as connected, and read back task modes, journal
 * records and the store bytes.
 */
#include "saved_world.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/json.h"
#include "pairing/pairing_session.h"
#include "pairing/remote_readiness.h"
#include "saved/store_file.h"
#include "support/journal_records.h"
#include "support/patient_limits.h"

namespace kivo::saved::test {

namespace {

std::string key_text() { return "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="; }

// Pinned settings for one client kind, widened by the patient test limits. `total` optionally sets
// the total time limit.
core::ClientSettings limits(core::PinnedClientKind kind,
                            std::optional<std::chrono::milliseconds> total) {
  return test_support::with_patient_limits(core::pinned_client_settings(kind), total);
}

}  // namespace

// A call sleeps at most 1 ms of real time, so a 300 ms request sleeps only 1 ms.
void WorldClock::sleep_for(base::Duration d) {
  // Waiting does not move the test's time: a sleeping step (the runner's polls of a fake program)
  // only lets real time pass, a little at a time.
  std::this_thread::sleep_for(std::min<base::Duration>(d, std::chrono::milliseconds(1)));
}

// The platform pieces (clock, fake PowerShell, executable file, elevation) are set up first, and
// `rebuild` runs last, after they are in place.
SavedWorld::SavedWorld(std::string edition) : edition_(std::move(edition)) {
  platform::current().clock = &clock_;
  windows_.install(test_support::FakeProgram::powershell);
  windows_.set_reply(test_support::FakeProgram::powershell, {.standard_output = task_ok});
  const auto installed =
      windows_.root() / "Program Files" / "Kivo USB" / "Cliente" / "kivo-cliente.exe";
  std::filesystem::create_directories(installed.parent_path());
  std::ofstream(installed) << "client";
  elevation_.executable = installed;
  platform::current().elevation = &elevation_;
  // The technician session check follows `signed_in_`. Each ticket request is counted in
  // `tickets_` and returns the same ticket text.
  deps_.account.require_technician_session = [this]() -> Result<void> {
    if (signed_in_) return {};
    return error_from_static("Entre com sua conta de técnico.");
  };
  deps_.account.obtain_pairing_ticket = [this]() -> Result<base::Secret> {
    ++tickets_;
    return base::Secret::from("v1.ticket.signed");
  };
  deps_.require_current_version = [] { return Result<void>{}; };
  deps_.remote.remote_status_snapshot = [this] { return snapshot_; };
  deps_.remote.active_remote_session_id = [this] { return snapshot_.session_id; };
  // Stopping ignores the session id it is given: it counts the call, marks the snapshot stopped
  // and returns it.
  deps_.remote.stop_remote_session = [this](std::optional<std::string>) {
    ++remote_stops_;
    snapshot_.state = "stopped";
    return snapshot_;
  };
  rebuild();
}

SavedWorld::~SavedWorld() = default;

// Replaces both states with new ones built on the same service URL and optional total limit. A
// saved-state failure throws with its sentence, so the test stops there.
void SavedWorld::rebuild(std::optional<std::chrono::milliseconds> total_limit) {
  pairing_ = *pairing::new_pairing_state(
      edition_, limits(core::PinnedClientKind::pairing, total_limit), service_.url());
  auto saved = new_saved_machines_state(
      edition_, limits(core::PinnedClientKind::saved_machines, total_limit), service_.url());
  if (!saved) throw std::runtime_error(saved.error().sentence());
  saved_ = *saved;
}

// The order is required. The technician creates the network with the ticket. The client joins with
// the code from that reply. The technician approves with the token from the first reply. The
// result holds the session id, the technician token and the client token.
ServiceSession SavedWorld::approved_remote_session() {
  auto& service = service_.service();
  const auto created = base::parse_json_strict(
      service.handle({"POST", "/v1/networks", "Bearer ticket",
                      nlohmann::json{{"label", "Técnico"}, {"mode", "remote"}, {"publicKey", key_text()}}.dump()})
          .body);
  const std::string code = (*created)["code"];
  const std::string technician = (*created)["token"];
  const auto joined = base::parse_json_strict(
      service.handle({"POST", "/v1/networks/join", "",
                      nlohmann::json{{"code", code}, {"label", "Cliente"}, {"publicKey", key_text()}}.dump()})
          .body);
  service.handle({"POST", "/v1/session/decision", "Bearer " + technician, R"({"approve":true})"});
  return {(*created)["sessionId"], technician, (*joined)["token"]};
}

// Installs a pairing session that looks approved, network-ready and VPN-connected for the given
// session, replacing any current one under the session lock.
void SavedWorld::install_ready_session(const ServiceSession& session, std::string_view token) {
  auto installed = std::make_shared<pairing::PairingSession>();
  installed->token = base::Secret::from(token);
  installed->status.mode = "remote";
  installed->status.status = "approved";
  installed->status.session_id = session.id;
  installed->status.expires_at = 4'000'000'000u;
  installed->status.network_ready = true;
  installed->remote_credential = base::Secret::from(std::string(32, 'k'));
  installed->confirmed_at = pairing::pairing_clock().now();
  installed->vpn.status = vpn::VpnStatus::connected;
  installed->vpn.tunnel_name = "KivoUSB-C-test";
  installed->local_id = "0123456789abcdef0123456789abcdef";
  *pairing_->session.lock() = installed;
}

// Only the snapshot changes, and the remote callbacks above read it.
void SavedWorld::connect_remote(const std::string& session_id) {
  snapshot_.state = "connected";
  snapshot_.session_id = session_id;
  snapshot_.control_enabled = true;
  snapshot_.frames = 3;
}

void SavedWorld::authorize_remote() {
  // The session lock is held for the whole call, so the session cannot be replaced during it.
  auto held = pairing_->session.lock();
  pairing::record_remote_authorization(*pairing_, **held);
}

// For each PowerShell call, takes the text between "$mode = '" and the next quote; 9 is the length
// of that marker. Calls without the marker are skipped. For example, "$mode = 'logon'" gives
// "logon".
std::vector<std::string> SavedWorld::task_modes() const {
  std::vector<std::string> modes;
  for (const auto& call : windows_.calls(test_support::FakeProgram::powershell)) {
    const auto at = call.standard_input.find("$mode = '");
    if (at == std::string::npos) continue;
    const auto start = at + 9;
    modes.push_back(call.standard_input.substr(start, call.standard_input.find('\'', start) - start));
  }
  return modes;
}

// Returns the journal records whose "stage" equals `stage`, in journal order.
std::vector<nlohmann::json> SavedWorld::records(std::string_view stage) const {
  std::vector<nlohmann::json> out;
  for (auto& record : test_support::journal_records(platform_)) {
    if (record["stage"] == stage) out.push_back(record);
  }
  return out;
}

// Returns the raw bytes of this edition's store file, read in binary so nothing is translated.
std::string SavedWorld::store_bytes() const {
  std::ifstream in(*saved_store_path(edition_), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kivo::saved::test

/*
 * Implements the USB page commands for both editions on top of the pairing session. The client's
 * commands lock state.session and check that a session exists and is in usb mode. They then run
 * the usb:: work on session.usb and publish or republish the shared devices' catalogue names while
 * the lock is still held. The technician's commands read those published names back with
 * read_usb_catalog_names and fetch the remote catalogue over the session's endpoints. Each usb
 * step runs inside try/catch, so an exception becomes the command's own sentence and the lock
 * guard is released as the stack unwinds.
 */
#include "commands/usb_commands.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/require_edition.h"
#include "pairing/usb_catalog_names.h"
#include "usb/exportable_devices.h"
#include "usb/usb_import.h"
#include "usb/usb_monitor.h"
#include "usb/usb_names.h"
#include "usb/usb_sharing.h"

namespace kivo::pairing {
namespace {

// The reply whenever a session exists but its status.mode is anything other than "usb". The
// listing, status, change and detach commands all use it.
constexpr std::string_view remote_mode_sentence =
    "Este atendimento é de acesso remoto e não permite operações USB.";
// The reply when no pairing session is held, used by run_client_change and detach_usb_device. The
// other commands give a sentence of their own instead.
constexpr std::string_view no_usb_session = "Não há sessão USB ativa.";

// A failed status is passed through unchanged and a successful one becomes usb_status_json, so
// every command that uses this replies with either the error or that JSON.
Result<nlohmann::ordered_json> status_reply(const Result<usb::UsbStatus>& status) {
  if (!status) return std::unexpected(status.error());
  return usb::usb_status_json(*status);
}

// The names a listing's rows give to publish: those this session owns and shares, at most 32,
// while nothing needs reconfirming or cleaning; otherwise none.
std::vector<usb::NamedDevice> names_of_rows(const usb::UsbSession& usb,
                                            const std::vector<usb::ExportableDevice>& rows) {
  std::vector<usb::NamedDevice> names;
  // A pending reconfirmation, a cleanup message or an empty share list each give the empty list,
  // whatever the rows say.
  if (usb.reconfirm_required || usb.cleanup_message || usb.shares.empty()) return names;
  for (const usb::ExportableDevice& row : rows) {
    // Stops once usb_catalog_limit names are collected. For example, with a limit of 32, the 33rd
    // owned and shared row is never looked at.
    if (names.size() == usb::usb_catalog_limit) break;
    if (!row.owned || !row.shared) continue;
    // A row for which named_device_from gives nothing is skipped and does not count toward the
    // limit.
    if (auto entry = usb::named_device_from(row)) names.push_back(std::move(*entry));
  }
  return names;
}

// The client's change of one share or of the whole record, then its names republished.
Result<nlohmann::ordered_json> run_client_change(PairingState& state,
                                                 const std::function<Result<usb::UsbStatus>(
                                                     usb::UsbSession&)>& work,
                                                 std::string_view lost) {
  // The lock is held through the work and the republish, so no other command sees session.usb
  // between a change and its published names.
  auto held = state.session.lock();
  if (*held == nullptr) return error_from(std::string(no_usb_session));
  PairingSession& session = **held;
  // Only a usb-mode session may have its shares changed. A remote session gets the fixed sentence
  // and work never runs.
  if (session.status.mode != "usb") return error_from(std::string(remote_mode_sentence));
  try {
    const Result<usb::UsbStatus> result = work(session.usb);
    // The names are republished before the result is inspected, so they follow session.usb after a
    // failed change as well as a successful one.
    republish_usb_catalog_names(usb::shared_device_names(session.usb), state, session);
    return status_reply(result);
  } catch (...) {
    return error_from(std::string(lost));
  }
}

}  // namespace

// Without a session, rows are collected against a default UsbSession and nothing is published.
// With a usb-mode session, rows come from its record and the owned, shared ones are published
// before the list is returned.
Result<nlohmann::ordered_json> list_exportable_devices(PairingState& state) {
  if (auto edition = require_edition(state, "client"); !edition) {
    return std::unexpected(edition.error());
  }
  auto held = state.session.lock();
  try {
    if (*held == nullptr) {
      const auto rows = usb::collect_exportable_devices(usb::UsbSession{});
      if (!rows) return std::unexpected(rows.error());
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& row : *rows) list.push_back(usb::exportable_device_json(row));
      return list;
    }
    PairingSession& session = **held;
    if (session.status.mode != "usb") return error_from(std::string(remote_mode_sentence));
    const auto rows = usb::collect_exportable_devices(session.usb);
    if (!rows) return std::unexpected(rows.error());
    // These are published from the listed rows through names_of_rows, not from shared_device_names
    // as the change commands do.
    publish_usb_catalog_names(names_of_rows(session.usb, *rows), state, session);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& row : *rows) list.push_back(usb::exportable_device_json(row));
    return list;
  } catch (...) {
    return error_from_static("A consulta USB foi interrompida.");
  }
}

// Needs a session and its endpoints. An error from usb_session_endpoints is returned before
// share_device runs.
Result<nlohmann::ordered_json> share_usb_device(PairingState& state, const std::string& instance_id) {
  if (auto edition = require_edition(state, "client"); !edition) {
    return std::unexpected(edition.error());
  }
  auto held = state.session.lock();
  if (*held == nullptr) {
    return error_from_static("Entre em uma sessão antes de compartilhar USB.");
  }
  PairingSession& session = **held;
  const auto connection = usb_session_endpoints(session);
  if (!connection) return std::unexpected(connection.error());
  try {
    const Result<usb::UsbStatus> result = usb::share_device(session.usb, *connection, instance_id);
    // This republish comes before status_reply, as in run_client_change, so the names follow the
    // record whether or not the share succeeded.
    republish_usb_catalog_names(usb::shared_device_names(session.usb), state, session);
    return status_reply(result);
  } catch (...) {
    return error_from_static("O compartilhamento USB foi interrompido.");
  }
}

Result<nlohmann::ordered_json> unshare_usb_device(PairingState& state,
                                                  const std::string& instance_id) {
  if (auto edition = require_edition(state, "client"); !edition) {
    return std::unexpected(edition.error());
  }
  // The lambda captures instance_id by reference, which holds because run_client_change calls it
  // before this function returns.
  return run_client_change(
      state, [&](usb::UsbSession& usb) { return usb::unshare_device(usb, instance_id); },
      "A restauração USB foi interrompida.");
}

// There is no edition check, so both editions reach run_client_change. cleanup_usb_session is
// passed directly as the work.
Result<nlohmann::ordered_json> cleanup_usb(PairingState& state) {
  return run_client_change(state, usb::cleanup_usb_session, "A limpeza USB foi interrompida.");
}

// Without a session, this replies with an empty record's summary. With one, refresh_usb_status
// re-checks session.usb before the names are considered.
Result<nlohmann::ordered_json> usbip_status(PairingState& state) {
  auto held = state.session.lock();
  try {
    if (*held == nullptr) return status_reply(usb::summarize_usb_status(usb::UsbSession{}));
    PairingSession& session = **held;
    if (session.status.mode != "usb") return error_from(std::string(remote_mode_sentence));
    const Result<usb::UsbStatus> result = usb::refresh_usb_status(session.usb);
    // The record's flags are read after the refresh, so the decision below uses their refreshed
    // values, and the names are cleared only in those three cases.
    const usb::UsbSession& record = session.usb;
    if (record.reconfirm_required || record.cleanup_message || record.shares.empty()) {
      // The technician's view drops the names of devices no longer shared.
      republish_usb_catalog_names(std::vector<usb::NamedDevice>{}, state, session);
    }
    return status_reply(result);
  } catch (...) {
    return error_from_static("A consulta USB foi interrompida.");
  }
}

// Works in three phases. Under the lock it copies the endpoints and published names. Without the
// lock it fetches the catalogue. Under the lock again it confirms that the same session id is held
// and its endpoints still resolve.
Result<nlohmann::ordered_json> list_remote_usb_devices(PairingState& state,
                                                       usb::RemoteCatalogLimits limits) {
  if (auto edition = require_edition(state, "technician"); !edition) {
    return std::unexpected(edition.error());
  }
  std::optional<usb::UsbConnection> connection;
  std::optional<usb::NamedCatalog> catalog;
  {
    auto held = state.session.lock();
    if (*held == nullptr) {
      return error_from_static("Entre em uma sessão antes de consultar USB remoto.");
    }
    PairingSession& session = **held;
    auto endpoints = usb_session_endpoints(session);
    if (!endpoints) return std::unexpected(endpoints.error());
    auto names = read_usb_catalog_names(state, session);
    if (!names) return std::unexpected(names.error());
    // The values are moved into the optionals so they outlive this block and the lock it releases.
    connection = std::move(*endpoints);
    catalog = std::move(*names);
  }
  // The exchange with the customer's server runs without the lock: polls go on meanwhile.
  const auto rows = usb::fetch_remote_catalog(*connection, *catalog, limits);
  if (!rows) return std::unexpected(rows.error());
  auto held = state.session.lock();
  // The session is compared by session_id. For example, rows fetched for id A while id B is now
  // held give the changed-session sentence, and the rows are dropped.
  if (*held == nullptr || (*held)->status.session_id != connection->session_id) {
    return error_from_static("A sessão mudou durante a consulta USB.");
  }
  // The endpoints are resolved again only to confirm that this still succeeds; the value is
  // discarded.
  if (auto endpoints = usb_session_endpoints(**held); !endpoints) {
    return std::unexpected(endpoints.error());
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : *rows) list.push_back(usb::remote_device_json(row));
  return list;
}

// Unlike the listing, the lock stays held across the remote fetch and the attach, so the session
// cannot change between choosing the row and importing it.
Result<nlohmann::ordered_json> attach_usb_device(PairingState& state, const std::string& bus_id,
                                                 usb::RemoteCatalogLimits limits) {
  if (auto edition = require_edition(state, "technician"); !edition) {
    return std::unexpected(edition.error());
  }
  auto held = state.session.lock();
  if (*held == nullptr) return error_from_static("Entre em uma sessão antes de importar USB.");
  PairingSession& session = **held;
  const auto connection = usb_session_endpoints(session);
  if (!connection) return std::unexpected(connection.error());
  const auto catalog = read_usb_catalog_names(state, session);
  if (!catalog) return std::unexpected(catalog.error());
  const auto rows = usb::fetch_remote_catalog(*connection, *catalog, limits);
  if (!rows) return std::unexpected(rows.error());
  // Matches bus_id against the freshly fetched rows. The first match is attached, and no match
  // gives the not-in-catalogue sentence.
  const auto row = std::ranges::find_if(
      *rows, [&](const usb::RemoteDevice& candidate) { return candidate.bus_id == bus_id; });
  if (row == rows->end()) {
    return error_from_static("O dispositivo selecionado não está mais no catálogo remoto.");
  }
  try {
    return status_reply(usb::attach_device(session.usb, *connection, *row));
  } catch (...) {
    return error_from_static("A importação USB foi interrompida.");
  }
}

// A remote-mode session is refused before the try and a missing session inside it; in both cases
// detach_port never runs.
Result<nlohmann::ordered_json> detach_usb_device(PairingState& state, std::uint8_t port) {
  if (auto edition = require_edition(state, "technician"); !edition) {
    return std::unexpected(edition.error());
  }
  auto held = state.session.lock();
  if (*held != nullptr && (*held)->status.mode != "usb") {
    return error_from(std::string(remote_mode_sentence));
  }
  try {
    if (*held == nullptr) return error_from(std::string(no_usb_session));
    return status_reply(usb::detach_port((*held)->usb, port));
  } catch (...) {
    return error_from_static("A desconexão USB foi interrompida.");
  }
}

}  // namespace kivo::pairing

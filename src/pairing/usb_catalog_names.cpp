/*
 * Publishes and reads the session's USB names catalogue at one service endpoint: POST sends the
 * client's list, GET fetches it back. Both build their request in catalog_request and pass the
 * reply through exchange_catalog, which stops at the first of three failures: transport, reply
 * reading or normalising. session.published_names holds the last confirmed list, so an unchanged
 * list is not sent again.
 */
#include "pairing/usb_catalog_names.h"

#include <string>

#include "core/https_client.h"
#include "core/journal.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/service_protocol.h"

namespace kivo::pairing {
namespace {

constexpr std::string_view catalog_path = "/v1/session/usb-catalog";

// Only an approved usb-mode session of the client edition publishes. A technician, a remote
// session or a pending one sends nothing and leaves no record.
bool publishes(const PairingState& state, const PairingSession& session) {
  const SessionStatus& view = session.status;
  return view.mode == "usb" && state.role == "client" && view.status == "approved";
}

// The service's reply to a request, read and normalised as a catalogue.
Result<usb::NamedCatalog> exchange_catalog(const PairingState& state,
                                           const core::HttpRequest& request) {
  const auto response = exchange_with_service(*state.client, request);
  if (!response) return std::unexpected(response.error());
  const auto read = read_service_reply(*response, usb::read_named_catalog);
  if (!read) return std::unexpected(read.error());
  return usb::parse_usb_name_catalog(*read);
}

core::HttpRequest catalog_request(const PairingState& state, const PairingSession& session,
                                  core::HttpMethod method) {
  // Every catalogue request carries the session's bearer token and the two-second limit, so a slow
  // service holds the session lock for at most about that long.
  core::HttpRequest request(method, state.url(std::string(catalog_path)));
  request.bearer(session.token);
  request.limit(usb_catalog_time_limit);
  return request;
}

}  // namespace

void publish_usb_catalog_names(const std::vector<usb::NamedDevice>& names, PairingState& state,
                               PairingSession& session) {
  if (!publishes(state, session)) return;
  // Skips the request when the service already confirmed this exact list. A failed earlier publish
  // left published_names unchanged, so the same list goes out again.
  if (session.published_names && *session.published_names == names) return;
  // The record starts as "error", and only the confirmed path below turns it to "ok".
  core::DiagnosticEvent event("usb.catalog_names_publish", "error");
  core::HttpRequest request = catalog_request(state, session, core::HttpMethod::post);
  request.json_body(usb::named_catalog_json(names));
  const Result<usb::NamedCatalog> answered = exchange_catalog(state, request);
  // A reply that differs from the list sent also counts as a failure. published_names then stays
  // as it was, so the next trigger retries.
  if (!answered || answered->devices != names) {
    event.set_reason("metadata_unavailable");
    return;
  }
  event.set_outcome("ok");
  event.set_count(names.size());
  session.published_names = names;
}

void republish_usb_catalog_names(const Result<std::vector<usb::NamedDevice>>& built,
                                 PairingState& state, PairingSession& session) {
  if (!publishes(state, session)) return;
  if (!built) {
    core::DiagnosticEvent event("usb.catalog_names_publish", "error");
    event.set_reason("local_catalog_unavailable");
    return;
  }
  publish_usb_catalog_names(*built, state, session);
}

Result<usb::NamedCatalog> read_usb_catalog_names(PairingState& state, PairingSession& session) {
  // Checked before any request or record, so a remote-mode session costs no network time.
  if (session.status.mode != "usb") {
    return error_from_static("Este atendimento é de acesso remoto e não permite operações USB.");
  }
  core::DiagnosticEvent event("usb.catalog_names_read", "error");
  const Result<usb::NamedCatalog> read =
      exchange_catalog(state, catalog_request(state, session, core::HttpMethod::get));
  if (!read) {
    event.set_reason("metadata_unavailable");
    return std::unexpected(read.error());
  }
  event.set_outcome("ok");
  event.set_count(read->devices.size());
  return read;
}

}  // namespace kivo::pairing

/*
 * Keeps the pairing session in step with the service. fetch_session_status holds the session lock
 * while it requests /v1/session, merges the reply, runs the refresh step and records remote
 * authorization. get_session_status serves an approved remote session from a snapshot without a
 * request. answer_session posts the technician's decision on a pending request and merges the
 * reply the same way. Remote authorization is cleared when the service no longer knows the
 * session, when a merge fails, or when the merged session is not both approved and network-ready.
 */
#include "pairing/session_refresh.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/https_client.h"
#include "core/journal.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/require_edition.h"
#include "pairing/usb_catalog_names.h"
#include "pairing/service_protocol.h"
#include "pairing/session_merge.h"

namespace kivo::pairing {
namespace {

// The service no longer knows the session.
bool session_unknown(int status) { return status == 401 || status == 404 || status == 410; }

// Every session request carries the session token as its bearer.
core::HttpRequest session_request(const PairingState& state, const PairingSession& session,
                                  core::HttpMethod method, std::string_view path) {
  core::HttpRequest request(method, state.url(path));
  request.bearer(session.token);
  return request;
}

// Takes the service's answer over into the session (steps up to the refresh step). The lock
// stays held.
Result<void> take_over_status(PairingState& state, PairingSession& session) {
  const auto response = exchange_with_service(
      *state.client, session_request(state, session, core::HttpMethod::get, "/v1/session"));
  if (!response) return std::unexpected(response.error());
  // An unknown session is closed locally and still counts as success, so the refresh step then
  // runs on the closed session.
  if (session_unknown(response->status)) {
    close_session_locally(session);
    clear_remote_authorization(state);
    return {};
  }
  auto reply = read_service_reply(*response, read_remote_status);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // state.role is passed as the edition word, which decides whether the join code is kept.
  const auto merged = merge_session_reply(session, std::move(*reply), state.role);
  if (!merged) {
    // A failed merge has already removed the credential, so authorization is cleared with it.
    clear_remote_authorization(state);
    return std::unexpected(merged.error());
  }
  // Authorization survives only for a session that is approved and network-ready.
  if (merged->status != "approved" || !merged->network_ready) clear_remote_authorization(state);
  return {};
}

}  // namespace

std::optional<SessionStatus> pairing_snapshot(PairingState& state) {
  // The view is copied under the lock. The guard releases the lock when the function returns.
  const auto held = state.session.lock();
  if (*held == nullptr) return std::nullopt;
  return (*held)->status;
}

Result<std::optional<SessionStatus>> fetch_session_status(PairingState& state) {
  return fetch_session_status(state, session_refresh_step);
}

Result<std::optional<SessionStatus>> fetch_session_status(PairingState& state,
                                                          const RefreshStep& step) {
  auto held = state.session.lock();
  // With no session, no request is made and the result is an empty optional.
  if (*held == nullptr) return std::nullopt;
  // On failure the step does not run, and the guard frees the lock on return.
  if (auto taken = take_over_status(state, **held); !taken) return std::unexpected(taken.error());
  try {
    // The step takes the guard and returns one, possibly with the session removed, which is
    // checked next.
    held = step(std::move(held));
  } catch (...) {
    // The guard unwound with the step, so the lock is free again.
    return error_from_static(refresh_interrupted_sentence);
  }
  if (*held == nullptr) return std::nullopt;
  PairingSession& session = **held;
  // Authorization is recorded only after the step, from the session as the step left it.
  record_remote_authorization(state, session);
  const UsbSession& usb = session.usb;
  // The catalog names are emptied when USB needs confirming again, has a cleanup message, or has
  // no shares.
  if (usb.reconfirm_required || usb.cleanup_message || usb.shares.empty()) {
    // Sharing has ended or must be confirmed again: the service's names are emptied.
    republish_usb_catalog_names(std::vector<usb::NamedDevice>{}, state, session);
  }
  return session.status;
}

Result<nlohmann::ordered_json> get_session_status(PairingState& state) {
  const auto snapshot = pairing_snapshot(state);
  // An approved remote session is answered from the snapshot, with no request to the service.
  if (snapshot && snapshot->mode == "remote" && snapshot->status == "approved") {
    return session_status_json(*snapshot);
  }
  const auto fetched = fetch_session_status(state);
  if (!fetched) return std::unexpected(fetched.error());
  // No session gives JSON null.
  if (!*fetched) return nullptr;
  return session_status_json(**fetched);
}

Result<nlohmann::ordered_json> answer_session(PairingState& state, bool approve) {
  core::DiagnosticEvent event("connection.approve", "error");
  const auto answered = [&]() -> Result<SessionStatus> {
    // Only the technician edition may answer a request.
    if (auto edition = require_edition(state, "technician"); !edition) {
      return std::unexpected(edition.error());
    }
    const auto held = state.session.lock();
    if (*held == nullptr) {
      return error_from_static("Crie uma sessão antes de responder a uma solicitação.");
    }
    PairingSession& session = **held;
    // A decision is sent only while the session status is pending.
    if (session.status.status != "pending") {
      return error_from_static("Não há uma solicitação pendente para responder.");
    }
    auto request =
        session_request(state, session, core::HttpMethod::post, "/v1/session/decision");
    // The body is {"approve": true} or {"approve": false}.
    request.json_body(nlohmann::json{{"approve", approve}});
    const auto response = exchange_with_service(*state.client, request);
    if (!response) return std::unexpected(response.error());
    auto reply = read_service_reply(*response, read_remote_status);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Unlike the refresh, statuses 401, 404 and 410 are not special here: they give the status
    // sentence, and authorization is not cleared.
    return merge_session_reply(session, std::move(*reply), state.role);
  }();
  // Every failure above, including the edition check, is journalled with reason approval_failed.
  if (!answered) {
    event.set_reason("approval_failed");
    return std::unexpected(answered.error());
  }
  event.set_outcome("ok");
  return session_status_json(*answered);
}

}  // namespace kivo::pairing

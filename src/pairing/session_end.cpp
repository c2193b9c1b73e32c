/*
 * Ends the pairing session. end_pairing_session checks the end condition under the session lock,
 * asks the service to delete the session, and hands the lock and the service's answer to a step
 * that does the blocking local work. end_session is the page command: it stops remote desktop
 * first, then ends the session, and reports the first failure. pairing_is_clean reports whether
 * the session still holds an installed tunnel service or USB resources.
 */
#include "pairing/session_end.h"

#include <utility>

#include "core/https_client.h"
#include "core/journal.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "pairing/service_protocol.h"
#include "platform/host.h"
#include "remote/viewer_session.h"
#include "vpn/vpn_state.h"

namespace kivo::pairing {
namespace {

// The service's answer to the end request: nothing when it confirmed the end, else its sentence.
std::optional<Error> request_end(const PairingState& state, const PairingSession& session) {
  // DELETE /v1/session, authorised by the session's bearer token.
  core::HttpRequest request(core::HttpMethod::del, state.url("/v1/session"));
  request.bearer(session.token);
  const auto response = exchange_with_service(*state.client, request);
  if (!response) return response.error();
  // The service no longer holds the session.
  if (response->status == 401 || response->status == 404 || response->status == 410) {
    return std::nullopt;
  }
  // Reached only for other statuses: a 2xx body must read as {"ok": bool}, and a non-2xx status
  // gives server_status_message.
  const auto deleted = read_service_reply(*response, read_deleted);
  if (!deleted) return deleted.error();
  if (!deleted->ok) return Error("O servidor não confirmou o encerramento.");
  return std::nullopt;
}

// Clean means no pending elevated process, no share, no attachment and no firewall rule.
bool usb_record_clean(const UsbSession& usb) {
  return !usb.pending_process && usb.shares.empty() && usb.attachments.empty() &&
         !usb.firewall_rule;
}

}  // namespace

Result<void> end_pairing_session(PairingState& state, const EndCondition& condition) {
  // Production path: the blocking step is session_end_step.
  return end_pairing_session(state, condition, session_end_step);
}

Result<void> end_pairing_session(PairingState& state, const EndCondition& condition,
                                 const EndStep& step) {
  // Always clears authorization before taking the lock, so it ends even while another operation
  // holds the session. It is cleared again once the lock is held.
  if (std::holds_alternative<EndCondition::Always>(condition.condition)) {
    clear_remote_authorization(state);
  }
  auto held = state.session.lock();
  // When the condition does not hold, this returns success with nothing done, and the guard
  // releases the lock.
  if (!end_condition_holds(state, condition, held->get())) return {};
  clear_remote_authorization(state);
  std::optional<Error> service_failure;
  // With no session there is nothing to tell the service. The step still runs, with no service
  // failure.
  if (*held != nullptr) service_failure = request_end(state, **held);
  try {
    // The guard moves into the step, which decides whether the session is forgotten and gives the
    // lock back.
    return step(std::move(held), std::move(service_failure));
  } catch (...) {
    // The guard unwound with the step, so the lock is free again.
    return error_from_static(end_interrupted_sentence);
  }
}

bool pairing_is_clean(PairingState& state) {
  const auto held = state.session.lock();
  if (*held == nullptr) return true;
  const PairingSession& session = **held;
  return !session.vpn.service_installed && usb_record_clean(session.usb);
}

Result<nlohmann::ordered_json> end_session(PairingState& state, const RemoteDesktop& remote,
                                           remote::ViewerWindowState& viewer, platform::App& app) {
  core::DiagnosticEvent event("connection.end", "error");
  // Remote desktop is stopped first. The pairing end below runs whatever the stop returned.
  const auto stopped = stop_remote_and_wait(remote);
  const auto ended = end_pairing_session(state, EndCondition{EndCondition::Always{}});
  if (stopped) {
    (void)remote::clear_viewer_session(viewer);
    if (const auto window = app.window(remote::viewer_window_label)) (void)window->destroy();
  }
  // A stop failure wins over an end failure, and success needs both.
  const Result<void> outcome = !stopped  ? Result<void>(std::unexpected(stopped.error()))
                               : !ended ? ended
                                        : Result<void>();
  if (!outcome) {
    event.set_reason("cleanup_pending");
    return std::unexpected(outcome.error());
  }
  event.set_outcome("ok");
  // nullptr becomes JSON null for the page.
  return nullptr;
}

}  // namespace kivo::pairing

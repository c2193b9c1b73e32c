/*
 * open_saved_session first checks the ids, the edition and revocation. Then, under the session
 * lock, it refuses while the current session blocks, takes a pending attempt or prepares a fresh
 * one, and exchanges it with the service. A failed exchange puts the attempt back into
 * state.pending_saved_opening unless the id has been revoked meanwhile, so a retry within the
 * reuse window sends the same label, public key and ids. A successful reply becomes a new
 * PairingSession that must be remote with no code, and adopt_saved_session installs it while the
 * lock is still held.
 */
#include "pairing/open_saved_session.h"

#include <memory>
#include <utility>

#include "core/https_client.h"
#include "pairing/machine_label.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/saved_bookkeeping.h"
#include "pairing/service_protocol.h"
#include "pairing/require_edition.h"
#include "usb/usb_session.h"
#include "saved/records.h"

namespace kivo::pairing {

namespace {

// A session that still runs, or that ended and left something on this computer.
bool blocks_new_opening(const PairingSession& session) {
  const auto& view = session.status;
  // A session is over once rejected, closed or past expires_at. Even then, it still blocks while
  // its tunnel or USB record left something behind.
  const bool over = view.status == "rejected" || view.status == "closed" ||
                    !session_unexpired(view, pairing_clock());
  return !over || vpn::vpn_has_leftovers(session.vpn) || usb_has_leftovers(session.usb);
}

bool reusable(const PendingSavedOpening& attempt, std::string_view machine_id,
              std::optional<std::string_view> intent_id) {
  if (attempt.machine_id != machine_id) return false;
  // A connect never reuses a claim's attempt and a claim never reuses a connect's; claims must
  // also share the intent id.
  if (attempt.intent_id.has_value() != intent_id.has_value()) return false;
  if (intent_id && *attempt.intent_id != *intent_id) return false;
  // duration_cast truncates to whole seconds. Example: 54.9 s counts as 54 and is reused, while
  // 55.2 s counts as 55 and is not.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(pairing_clock().now() -
                                                                    attempt.created);
  return age < saved_opening_reuse_window;
}

std::shared_ptr<PendingSavedOpening> take_or_prepare(PairingState& state,
                                                     std::string_view machine_id,
                                                     std::string_view request_id,
                                                     std::optional<std::string_view> intent_id) {
  // The pending attempt is taken out of state, leaving null, whether or not it is reused. A
  // non-reusable one is simply dropped here.
  auto taken = state.pending_saved_opening.with(
      [](std::shared_ptr<PendingSavedOpening>& pending) { return std::exchange(pending, nullptr); });
  if (taken != nullptr && reusable(*taken, machine_id, intent_id)) return taken;
  auto fresh = std::make_shared<PendingSavedOpening>();
  // A fresh attempt gets new tunnel keys. Its label is read from COMPUTERNAME once and kept for
  // every retry.
  fresh->vpn = vpn::new_vpn_state();
  fresh->machine_id = std::string(machine_id);
  fresh->request_id = std::string(request_id);
  fresh->label = machine_label();
  if (intent_id) fresh->intent_id = std::string(*intent_id);
  fresh->created = pairing_clock().now();
  return fresh;
}

Result<Authenticated> exchange_opening(PairingState& state, const PendingSavedOpening& attempt,
                                       const base::Secret& token, const base::Secret* ticket) {
  // A claim posts to /claim and sends the intent id in the body. A connect posts to /connect and
  // sends the request id.
  const bool claim = attempt.intent_id.has_value();
  core::HttpRequest request(
      core::HttpMethod::post,
      state.url("/v1/saved-machines/" + attempt.machine_id + (claim ? "/claim" : "/connect")));
  request.bearer(token);
  // The ticket goes only with a connect. A claim ignores any ticket it is given.
  if (!claim && ticket != nullptr) {
    request.sensitive_header("X-Vimbo-Ticket", base::Secret::from(ticket->view()));
  }
  request.json_body(saved_connect_body(claim ? *attempt.intent_id : attempt.request_id, claim,
                                       attempt.label, attempt.vpn.public_key));
  const auto response = exchange_with_service(*state.client, request);
  if (!response) return std::unexpected(response.error());
  return read_service_reply(*response, read_authenticated);
}

}  // namespace

nlohmann::json saved_connect_body(std::string_view request_or_intent_id, bool is_intent,
                                  std::string_view label, std::string_view public_key) {
  // nlohmann::json keeps its members in ascending key order, which the service expects.
  nlohmann::json body = nlohmann::json::object();
  body[is_intent ? "intentId" : "requestId"] = std::string(request_or_intent_id);
  body["label"] = std::string(label);
  body["publicKey"] = std::string(public_key);
  return body;
}

Result<SessionStatus> open_saved_session(PairingState& state, std::string_view machine_id,
                                         const base::Secret& token, std::string_view request_id,
                                         std::optional<std::string_view> intent_id,
                                         const base::Secret* ticket) {
  if (!saved::is_saved_id(machine_id) || (intent_id && !saved::is_saved_id(*intent_id))) {
    return error_from_static("Identificação de máquina inválida.");
  }
  if (auto edition = require_edition(state, intent_id ? "client" : "technician"); !edition) {
    return std::unexpected(edition.error());
  }
  if (auto allowed = check_saved_id_not_revoked(state, machine_id); !allowed) {
    return std::unexpected(allowed.error());
  }

  // The lock stays held through the service exchange and the adoption, so no other session change
  // can run between the check and the install.
  auto held = state.session.lock();
  if (*held != nullptr && blocks_new_opening(**held)) {
    return error_from_static("Encerre o atendimento atual antes de conectar outra máquina.");
  }
  auto attempt = take_or_prepare(state, machine_id, request_id, intent_id);
  auto reply = exchange_opening(state, *attempt, token, ticket);
  if (!reply) {
    // If the id was revoked during the exchange, the attempt is not put back, and a later call
    // prepares fresh keys.
    if (check_saved_id_not_revoked(state, machine_id)) {
      state.pending_saved_opening.with(
          [&attempt](std::shared_ptr<PendingSavedOpening>& pending) { pending = attempt; });
    }
    return std::unexpected(reply.error());
  }

  // The reply's own code counts: the client's view never shows one.
  const bool carries_code = reply->session.code.has_value();
  auto session = new_pairing_session(std::move(*reply), std::move(attempt->vpn), state.role);
  if (!session) return std::unexpected(session.error());
  // All three must hold: a remote mode, no code in the raw reply, and none in the merged view.
  if (session->status.mode != "remote" || carries_code || session->status.code.has_value()) {
    return error_from_static("Resposta de acesso salvo incompatível.");
  }
  return adopt_saved_session(state, machine_id, std::move(*session), *held);
}

}  // namespace kivo::pairing

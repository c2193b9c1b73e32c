/*
 * Implements the session commands. The technician's create roads pass the sign-in and version
 * gates, fetch a ticket, then check the edition and the ticket's shape. The join road checks the
 * version and the client edition. The common step holds the session lock from its alive check
 * until the new session is installed, so no other session can be installed in between. Success
 * also clears the remote authorization, the revoked-grant flag and the saved id, and only the usb
 * create and the join write a diagnostic event.
 */
#include "commands/session_commands.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/https_client.h"
#include "core/journal.h"
#include "pairing/machine_label.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/require_edition.h"
#include "pairing/service_protocol.h"
#include "vpn/vpn_state.h"

namespace kivo::pairing {

namespace {

// Upper bound on a ticket's length in bytes.
constexpr std::size_t ticket_limit = 4096;

bool session_alive(const PairingSession& session) {
  const auto& view = session.status;
  return view.status != "closed" && view.status != "rejected" &&
         session_unexpired(view, pairing_clock());
}

bool ticket_acceptable(std::string_view ticket) {
  // Example: "v1.abc" passes. "v2.abc" fails on the prefix, any byte of 0x80 or above fails, and
  // 4097 bytes fail on length.
  return ticket.size() <= ticket_limit && ticket.starts_with("v1.") &&
         std::all_of(ticket.begin(), ticket.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The technician's sign-in, then the version.
Result<void> pass_creation_gates(const TechnicianAccount& account,
                                 const VersionGate& require_current_version) {
  if (auto signed_in = account.require_technician_session(); !signed_in) return signed_in;
  // The version is asked only after the sign-in passed.
  return require_current_version();
}

Result<nlohmann::ordered_json> as_page_reply(const Result<SessionStatus>& status) {
  if (!status) return std::unexpected(status.error());
  return session_status_json(*status);
}

}  // namespace

Result<SessionStatus> create_or_join_session(PairingState& state, std::string_view mode,
                                             std::optional<std::string_view> code,
                                             const base::Secret* ticket) {
  // The mode is checked before the lock is taken.
  if (auto valid = check_service_mode(mode); !valid) return std::unexpected(valid.error());
  auto held = state.session.lock();
  if (*held != nullptr) {
    const PairingSession& current = **held;
    if (session_alive(current)) {
      // A live session always refuses. An ended one refuses only while its tunnel or USB changes
      // remain.
      return error_from_static("Encerre a sessão atual antes de criar outra conexão.");
    }
    if (vpn::vpn_has_leftovers(current.vpn) || usb_has_leftovers(current.usb)) {
      return error_from_static("Encerre a sessão anterior para remover o túnel VPN antes de continuar.");
    }
  }

  // The tunnel keys are made before the request; only the public key goes out, and the prepared
  // state later moves into the new session.
  vpn::VpnState prepared = vpn::new_vpn_state();
  nlohmann::json body = nlohmann::json::object();
  // A join sends the checked code; a create sends the requested mode instead.
  if (code) {
    auto checked = check_join_code(*code);
    if (!checked) return std::unexpected(checked.error());
    body["code"] = std::move(*checked);
  } else {
    body["mode"] = std::string(mode);
  }
  body["label"] = machine_label();
  body["publicKey"] = prepared.public_key;

  core::HttpRequest request(core::HttpMethod::post,
                            state.url(code ? "/v1/networks/join" : "/v1/networks"));
  request.json_body(body);
  // Only the create road carries the ticket as its bearer.
  if (ticket != nullptr) request.bearer(*ticket);
  const auto response = exchange_with_service(*state.client, request);
  if (!response) return std::unexpected(response.error());
  auto reply = read_service_reply(*response, read_authenticated);
  if (!reply) return std::unexpected(reply.error());

  auto session = new_pairing_session(std::move(*reply), std::move(prepared), state.role);
  if (!session) return std::unexpected(session.error());
  // Only a create must get the mode it asked for; a join takes whatever mode the service gives.
  if (!code && session->status.mode != mode) {
    return error_from_static("O servidor não oferece o modo de atendimento solicitado.");
  }

  // Copied before the session is moved into the state.
  SessionStatus status = session->status;
  clear_remote_authorization(state);
  state.saved_grant_revoked.store(false);
  // The new session starts unbound to any saved grant.
  state.saved_id.with([](auto& saved_id) { saved_id.reset(); });
  // The session it replaces finished and left nothing behind.
  *held = std::make_shared<PairingSession>(std::move(*session));
  return status;
}

Result<SessionStatus> create_with_ticket(PairingState& state, std::string_view mode,
                                         const base::Secret& ticket) {
  // The edition and the ticket's shape are checked locally, so a refused ticket never reaches the
  // service.
  if (auto edition = require_edition(state, "technician"); !edition) {
    return std::unexpected(edition.error());
  }
  if (!ticket_acceptable(ticket.view())) {
    return error_from_static("O atendimento não foi autorizado. Entre novamente e tente outra vez.");
  }
  return create_or_join_session(state, mode, std::nullopt, &ticket);
}

Result<nlohmann::ordered_json> create_network(PairingState& state, const TechnicianAccount& account,
                                              const VersionGate& require_current_version) {
  if (auto gates = pass_creation_gates(account, require_current_version); !gates) {
    return std::unexpected(gates.error());
  }
  // The event starts as an error and is marked ok only when the session was created; a refusal by
  // the gates comes before it and writes no event.
  core::DiagnosticEvent event("connection.create", "error");
  auto ticket = account.obtain_pairing_ticket();
  if (!ticket) return std::unexpected(ticket.error());
  auto status = create_with_ticket(state, "usb", *ticket);
  if (status) {
    event.set_outcome("ok");
  } else {
    event.set_reason("create_failed");
  }
  event.finish();
  return as_page_reply(status);
}

Result<nlohmann::ordered_json> create_remote_network(PairingState& state,
                                                     const TechnicianAccount& account,
                                                     const VersionGate& require_current_version) {
  if (auto gates = pass_creation_gates(account, require_current_version); !gates) {
    return std::unexpected(gates.error());
  }
  // The remote create writes no diagnostic event.
  auto ticket = account.obtain_pairing_ticket();
  if (!ticket) return std::unexpected(ticket.error());
  return as_page_reply(create_with_ticket(state, "remote", *ticket));
}

Result<nlohmann::ordered_json> join_network(PairingState& state, std::string_view code,
                                            const VersionGate& require_current_version) {
  if (auto current = require_current_version(); !current) return std::unexpected(current.error());
  core::DiagnosticEvent event("connection.join", "error");
  const auto edition = require_edition(state, "client");
  // With a wrong edition, the edition's sentence becomes the status, so the event still records
  // join_failed.
  auto status = edition ? create_or_join_session(state, "usb", code, nullptr)
                        : Result<SessionStatus>(std::unexpected(edition.error()));
  if (status) {
    event.set_outcome("ok");
  } else {
    event.set_reason("join_failed");
  }
  event.finish();
  return as_page_reply(status);
}

}  // namespace kivo::pairing

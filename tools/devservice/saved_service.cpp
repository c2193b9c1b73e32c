// The saved-machines API of the session service: the customer's grant during an approved remote
// session and the technician's pick-up of it, then per machine the status, rename, revocation,
// the customer's presence poll, the technician's connect (a codeless remote session and an
// intent for the customer's next poll) and the customer's claim that joins that session.
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json.h"
#include "base/random.h"
#include "session_service.h"

namespace kivo::devservice {

namespace {

using nlohmann::ordered_json;

// Every saved-machine route sits under this prefix; handle_saved answers nothing outside it, so
// the other routes of the service still get their turn.
constexpr std::string_view saved_prefix = "/v1/saved-machines/";

ServiceReply answer(int status, const ordered_json& body) { return {status, body.dump()}; }

ServiceReply refuse(int status, std::string_view error) {
  return answer(status, ordered_json{{"error", error}});
}

// Empty unless the header starts with the exact, case-sensitive "Bearer " (7 characters);
// saved_call never lets an empty result match a machine token.
std::string bearer_token(std::string_view authorization) {
  return authorization.starts_with("Bearer ") ? std::string(authorization.substr(7)) : std::string();
}

// Accepts exactly 32 lowercase hexadecimal characters; uppercase digits or any other length fail.
bool is_hex32(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Null when the body did not parse, lacks the member or holds it with another JSON type, so
// callers test a single pointer for all three cases.
const nlohmann::json* typed_member(const std::optional<nlohmann::json>& body,
                                   std::string_view name, nlohmann::json::value_t type) {
  const auto* member = body ? base::find_member(*body, name) : nullptr;
  return member != nullptr && member->type() == type ? member : nullptr;
}

// Only a JSON object counts as a body; arrays, scalars and text that fails the strict parse all
// give nullopt.
std::optional<nlohmann::json> parse_body(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Empty for a null pointer. Callers only pass members that typed_member has already checked to be
// strings, since get<std::string> on another JSON type throws.
std::string text_of(const nlohmann::json* member) {
  return member == nullptr ? std::string() : member->get<std::string>();
}

// The credential reply of grant and grant_pickup; the caller picks which side's token goes in, so
// each party only ever receives its own.
ServiceReply credential(const SavedMachine& machine, const std::string& token) {
  return answer(200, ordered_json{{"id", machine.id},
                                  {"token", token},
                                  {"name", machine.name},
                                  {"technicianName", machine.technician_name},
                                  {"createdAt", machine.created_at}});
}

}  // namespace

// Splits the rest of the path at its first slash: "abc/poll" gives id "abc" and action "poll",
// "abc" gives an empty action, and "abc/poll/x" gives action "poll/x", which no route matches and
// so ends in 404. "grant" is checked first, so it is never taken for a machine id.
std::optional<ServiceReply> SessionService::handle_saved(const ServiceRequest& request) {
  if (!request.path.starts_with(saved_prefix)) return std::nullopt;
  const std::string_view rest = std::string_view(request.path).substr(saved_prefix.size());
  if (rest == "grant") {
    if (request.method == "POST") return grant(request);
    if (request.method == "GET") return grant_pickup(request);
    return refuse(404, "not_found");
  }
  const auto slash = rest.find('/');
  const std::string_view id = rest.substr(0, slash);
  const std::string_view action = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  return saved_call(request, id, action);
}

ServiceReply SessionService::grant(const ServiceRequest& request) {
  // The body is checked before the lock is taken; consent must be a boolean true and requestId 32
  // lowercase hex characters, otherwise 400.
  const auto body = parse_body(request.body);
  const auto* consent = typed_member(body, "consent", nlohmann::json::value_t::boolean);
  const auto* name = typed_member(body, "name", nlohmann::json::value_t::string);
  const auto* request_id = typed_member(body, "requestId", nlohmann::json::value_t::string);
  if (consent == nullptr || !consent->get<bool>() || name == nullptr || request_id == nullptr ||
      !is_hex32(text_of(request_id))) {
    return refuse(400, "bad_request");
  }
  std::lock_guard lock(mutex_);
  Party party{};
  Session* session = authenticated(request, party);
  if (session == nullptr) return refuse(401, "unauthorized");
  // Only the customer of an approved, unexpired remote session may grant; the technician's token,
  // or a usb, pending or expired session, gets 409.
  if (party != Party::client || session->mode != "remote" || session->status != "approved" ||
      session->expires_at <= now()) {
    return refuse(409, "conflict");
  }
  // A repeated grant with the same requestId in the same session returns the existing machine and
  // its client token instead of making another; once that machine is revoked, the same requestId
  // creates a new one.
  for (const auto& [id, machine] : saved_) {
    if (!machine.revoked && machine.session_id == session->id &&
        machine.request_id == text_of(request_id)) {
      return credential(machine, machine.client_token);
    }
  }
  SavedMachine machine;
  machine.id = base::random_hex(16);
  // Each side gets its own 32 random bytes as a base64url bearer token; saved_call tells the sides
  // apart by which of the two matches.
  machine.technician_token = base::base64url_encode(base::random_bytes(32));
  machine.client_token = base::base64url_encode(base::random_bytes(32));
  machine.name = text_of(name);
  machine.technician_name = session->technician_label;
  machine.created_at = now();
  machine.session_id = session->id;
  machine.request_id = text_of(request_id);
  // The reply is built from the stored copy, because machine was moved into saved_. Only the
  // client token is handed out here; the technician collects the other one through grant_pickup.
  const auto& stored = saved_.emplace(machine.id, std::move(machine)).first->second;
  return credential(stored, stored.client_token);
}

// Called with the technician's session token. It answers 404 until the customer has granted, then
// returns the first non-revoked machine of that session found in saved_, with the technician
// token.
ServiceReply SessionService::grant_pickup(const ServiceRequest& request) {
  std::lock_guard lock(mutex_);
  Party party{};
  Session* session = authenticated(request, party);
  if (session == nullptr) return refuse(401, "unauthorized");
  if (party != Party::technician) return refuse(409, "conflict");
  for (const auto& [id, machine] : saved_) {
    if (!machine.revoked && machine.session_id == session->id) {
      return credential(machine, machine.technician_token);
    }
  }
  return refuse(404, "not_found");
}

std::string SessionService::saved_status_json(const SavedMachine& machine) const {
  // Online means the last poll is under saved_presence_seconds old: polled at 100, a machine is
  // online at 111 (11 < 12) and offline from 112. A revoked machine never shows online, and busy
  // is only reported while online, so a stale flag from an old poll stays hidden.
  const bool online = machine.last_poll != 0 && now() - machine.last_poll < saved_presence_seconds;
  return ordered_json{{"id", machine.id},
                      {"name", machine.name},
                      {"technicianName", machine.technician_name},
                      {"createdAt", machine.created_at},
                      {"revoked", machine.revoked},
                      {"online", online && !machine.revoked},
                      {"busy", online && machine.busy}}
      .dump();
}

// An unknown id gets the same 401 as a wrong token. The bearer token is compared with both tokens
// of the machine to learn which side is calling, and a route used by the wrong side falls through
// to 404.
ServiceReply SessionService::saved_call(const ServiceRequest& request, std::string_view id,
                                        std::string_view action) {
  std::lock_guard lock(mutex_);
  const auto found = saved_.find(id);
  if (found == saved_.end()) return refuse(401, "unauthorized");
  SavedMachine& machine = found->second;
  const std::string token = bearer_token(request.authorization);
  const bool technician = !token.empty() && token == machine.technician_token;
  const bool client = !token.empty() && token == machine.client_token;
  if (!technician && !client) return refuse(401, "unauthorized");
  const auto& m = request.method;

  // Either side may revoke. DELETE and GET come before the revoked check so they keep working on a
  // revoked machine; clearing the intent stops a pending connect from being claimed.
  if (action.empty() && m == "DELETE") {
    machine.revoked = true;
    machine.intent_id.clear();
    return answer(200, ordered_json{{"ok", true}});
  }
  if (action.empty() && m == "GET") return ServiceReply{200, saved_status_json(machine)};
  // Once the machine is revoked, every route below answers 410.
  if (machine.revoked) return refuse(410, "revoked");
  if (action.empty() && m == "PATCH" && technician) {
    const auto body = parse_body(request.body);
    const auto* name = typed_member(body, "name", nlohmann::json::value_t::string);
    if (name == nullptr || text_of(name).empty()) return refuse(400, "bad_request");
    machine.name = text_of(name);
    return ServiceReply{200, saved_status_json(machine)};
  }
  // The customer's poll records its time and busy flag and hands back the current intent, or null.
  // The poll does not clear the intent, so it is offered on each poll until it is claimed, revoked
  // or replaced by another connect.
  if (action == "poll" && m == "POST" && client) {
    const auto body = parse_body(request.body);
    const auto* busy = typed_member(body, "busy", nlohmann::json::value_t::boolean);
    if (busy == nullptr) return refuse(400, "bad_request");
    machine.last_poll = now();
    machine.busy = busy->get<bool>();
    ordered_json presence{{"revoked", false}};
    presence["intentId"] = machine.intent_id.empty() ? ordered_json(nullptr)
                                                     : ordered_json(machine.intent_id);
    return answer(200, presence);
  }
  if (action == "connect" && m == "POST" && technician) return saved_connect(request, machine);
  if (action == "claim" && m == "POST" && client) return saved_claim(request, machine);
  return refuse(404, "not_found");
}

// Runs with mutex_ held by saved_call, which also covers ticket_check_, since set_ticket_check
// swaps it under the same lock. The technician's key must base64-decode to 32 bytes.
ServiceReply SessionService::saved_connect(const ServiceRequest& request, SavedMachine& machine) {
  if (!ticket_check_(request.ticket)) return refuse(401, "unauthorized");
  const auto body = parse_body(request.body);
  const auto* label = typed_member(body, "label", nlohmann::json::value_t::string);
  const auto* key = typed_member(body, "publicKey", nlohmann::json::value_t::string);
  const auto* request_id = typed_member(body, "requestId", nlohmann::json::value_t::string);
  const auto decoded = key == nullptr ? std::nullopt : base::base64_decode(text_of(key));
  if (label == nullptr || request_id == nullptr || !decoded || decoded->size() != 32) {
    return refuse(400, "bad_request");
  }
  // 409 when the customer has not polled within saved_presence_seconds or its last poll reported
  // busy.
  const bool online = machine.last_poll != 0 && now() - machine.last_poll < saved_presence_seconds;
  if (!online || machine.busy) return refuse(409, "unavailable");
  const auto block = take_block();
  if (!block) return refuse(503, "no_network");
  // Built like a session from create but with no code, so it never enters ids_by_code_ and
  // view_json shows its code as null; it waits for the customer's claim instead of a join.
  Session session;
  session.id = base::random_hex(16);
  session.mode = "remote";
  session.status = "waiting";
  session.expires_at = now() + options_.session_lifetime_seconds;
  session.technician_token = base::random_hex(32);
  session.technician_label = text_of(label);
  session.technician_public_key = text_of(key);
  session.subnet = *block;
  block_holders_[static_cast<std::size_t>(*block)] = session.id;
  // A new intent replaces any earlier one, so only the latest connect can be claimed; the customer
  // learns of it from its next poll.
  machine.intent_id = base::random_hex(16);
  machine.intent_session_id = session.id;
  const auto& stored = sessions_.emplace(session.id, std::move(session)).first->second;
  return ServiceReply{200, view_json(stored, Party::technician, true)};
}

ServiceReply SessionService::saved_claim(const ServiceRequest& request, SavedMachine& machine) {
  const auto body = parse_body(request.body);
  const auto* intent = typed_member(body, "intentId", nlohmann::json::value_t::string);
  const auto* label = typed_member(body, "label", nlohmann::json::value_t::string);
  const auto* key = typed_member(body, "publicKey", nlohmann::json::value_t::string);
  const auto decoded = key == nullptr ? std::nullopt : base::base64_decode(text_of(key));
  if (intent == nullptr || label == nullptr || !decoded || decoded->size() != 32) {
    return refuse(400, "bad_request");
  }
  // 409 when there is no intent or the customer names an older one.
  if (machine.intent_id.empty() || text_of(intent) != machine.intent_id) {
    return refuse(409, "no_intent");
  }
  const auto found = sessions_.find(machine.intent_session_id);
  // The intent is cleared before the session is checked, so each intent can be claimed once, even
  // when the claim fails with 410 because the technician's session closed, expired or left the
  // waiting state.
  machine.intent_id.clear();
  if (found == sessions_.end() || found->second.status != "waiting" ||
      found->second.expires_at <= now()) {
    return refuse(410, "expired");
  }
  Session& session = found->second;
  session.client_token = base::random_hex(32);
  session.client_label = text_of(label);
  session.client_public_key = text_of(key);
  // The claim approves at once, with no pending state or technician decision, since the customer's
  // grant already stands. network_ready and the remote secret are set the way decide sets them for
  // an approved remote session.
  session.status = "approved";
  session.network_ready = options_.network_ready_on_approval;
  session.remote_secret = base::base64url_encode(base::random_bytes(32));
  return ServiceReply{200, view_json(session, Party::client, true)};
}

// Copies are taken under the lock, so the caller gets a snapshot that later requests do not
// change.
std::vector<SavedMachine> SessionService::saved_machines() const {
  std::lock_guard lock(mutex_);
  std::vector<SavedMachine> out;
  for (const auto& [id, machine] : saved_) out.push_back(machine);
  return out;
}

// Applies change to the stored machine while mutex_ is held; returns false, without calling
// change, when no machine has that id.
bool SessionService::update_saved(std::string_view id,
                                  const std::function<void(SavedMachine&)>& change) {
  std::lock_guard lock(mutex_);
  const auto it = saved_.find(id);
  if (it == saved_.end()) return false;
  change(it->second);
  return true;
}

}  // namespace kivo::devservice

/*
 * Answers the account API in memory. handle sends POST requests, by the path after the prefix, to
 * login, validate, pairing_ticket or logout, each of which replies with a JSON body. Login stores
 * a random token in sessions_ under mutex_, together with the device's hwid and an expiry. The
 * other actions find the session through authenticated, which must run under that lock and drops
 * expired sessions when it meets them. Tickets are signed with a key drawn at construction, so
 * only this instance's accepts_ticket can verify them.
 */
#include "account_service.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/random.h"

namespace kivo::devservice {

namespace {

using nlohmann::ordered_json;

ServiceReply account_reply(int status, const ordered_json& body) {
  return ServiceReply{status, body.dump()};
}

// Every error has the same shape: an "error" code for programs and a "message" for people.
ServiceReply account_error(int status, std::string_view error, std::string_view message) {
  return account_reply(status, ordered_json{{"error", error}, {"message", message}});
}

ServiceReply session_ended() {
  return account_error(401, "session_invalid", "Sua sessão terminou. Entre novamente.");
}

// The body's object when every named member is a string; nothing otherwise.
std::optional<nlohmann::json> body_with_texts(std::string_view body,
                                              std::initializer_list<std::string_view> names) {
  // Anything that fails strict parsing or is not a JSON object gives nothing, which the callers
  // answer with 400.
  auto parsed = base::parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const auto name : names) {
    const auto* member = base::find_member(*parsed, name);
    // A named member that is missing or not a string rejects the body; members not named are
    // ignored.
    if (member == nullptr || !member->is_string()) return std::nullopt;
  }
  return std::move(*parsed);
}

std::string text_of(const nlohmann::json& body, std::string_view name) {
  // Only for names that body_with_texts has checked: the member is dereferenced without a null
  // test.
  return base::find_member(body, name)->get<std::string>();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  // A view over the text's own characters, valid only while that text lives.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

AccountService::AccountService(AccountOptions options) : options_(std::move(options)) {
  // The signing key is fresh for each instance, so tickets from an earlier run are refused.
  base::random_fill(ticket_key_);
}

std::int64_t AccountService::now() const {
  // unix_now lets tests control expiry; otherwise the system clock is read in whole seconds.
  if (options_.unix_now) return options_.unix_now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<ServiceReply> AccountService::handle(const ServiceRequest& request) {
  // Any other path returns nothing, leaving it to the caller to serve.
  if (!request.path.starts_with(account_path_prefix)) return std::nullopt;
  const std::string_view action = std::string_view(request.path).substr(account_path_prefix.size());
  // The method is checked before the action, so a GET to an unknown action gets 405 rather than
  // 404.
  if (request.method != "POST") return account_error(405, "method_not_allowed", "Método inválido.");
  if (action == "login") return login(request);
  if (action == "validate") return validate(request);
  if (action == "pairing-ticket") return pairing_ticket(request);
  if (action == "logout") return logout(request);
  return account_error(404, "not_found", "Ação desconhecida.");
}

ServiceReply AccountService::login(const ServiceRequest& request) {
  const auto body =
      body_with_texts(request.body, {"appVersion", "deviceName", "email", "hwid", "password"});
  if (!body) return account_error(400, "invalid_request", "Pedido inválido.");
  if (text_of(*body, "email") != options_.email || text_of(*body, "password") != options_.password) {
    return account_error(401, "invalid_credentials", "E-mail ou senha incorretos.");
  }
  // Each successful login adds a new session; earlier tokens for the same device stay until they
  // expire or log out.
  AccountSession session;
  session.token = base::base64url_encode(base::random_bytes(32));
  session.hwid = text_of(*body, "hwid");
  session.device_name = text_of(*body, "deviceName");
  // With the default 7200 seconds, a login at time 1000 expires at 8200.
  session.expires_at = now() + options_.sign_in_lifetime_seconds;
  const std::string token = session.token;
  {
    std::lock_guard lock(mutex_);
    sessions_[token] = std::move(session);
  }
  return account_reply(
      200, ordered_json{{"token", token},
                        {"technician", {{"name", options_.name}, {"email", options_.email}}}});
}

AccountSession* AccountService::authenticated(const ServiceRequest& request) {
  // Callers must already hold mutex_; every caller takes the lock before calling this.
  constexpr std::string_view prefix = "Bearer ";
  if (!request.authorization.starts_with(prefix)) return nullptr;
  const auto found = sessions_.find(std::string_view(request.authorization).substr(prefix.size()));
  if (found == sessions_.end()) return nullptr;
  // Expiry is inclusive: at exactly 8200 in the example above, the session is erased and refused.
  if (found->second.expires_at <= now()) {
    sessions_.erase(found);
    return nullptr;
  }
  return &found->second;
}

ServiceReply AccountService::validate(const ServiceRequest& request) {
  // The body is checked before the lock and the token, so a malformed body gets 400 even without a
  // valid session.
  const auto body = body_with_texts(request.body, {"appVersion", "hwid"});
  if (!body) return account_error(400, "invalid_request", "Pedido inválido.");
  std::lock_guard lock(mutex_);
  const AccountSession* session = authenticated(request);
  if (session == nullptr) return session_ended();
  // A token works only with the hwid it was issued for.
  if (session->hwid != text_of(*body, "hwid")) {
    return account_error(403, "device_mismatch", "Esta sessão pertence a outro computador.");
  }
  return account_reply(
      200, ordered_json{{"technician", {{"name", options_.name}, {"email", options_.email}}}});
}

ServiceReply AccountService::pairing_ticket(const ServiceRequest& request) {
  const auto body = body_with_texts(request.body, {"appVersion", "hwid", "scope"});
  if (!body || text_of(*body, "scope") != "pairing:create") {
    return account_error(400, "invalid_request", "Pedido inválido.");
  }
  std::lock_guard lock(mutex_);
  const AccountSession* session = authenticated(request);
  if (session == nullptr) return session_ended();
  if (session->hwid != text_of(*body, "hwid")) {
    return account_error(403, "device_mismatch", "Esta sessão pertence a outro computador.");
  }
  return account_reply(200, ordered_json{{"ticket", signed_ticket(*session)},
                                         {"expiresAt", now() + options_.ticket_lifetime_seconds}});
}

ServiceReply AccountService::logout(const ServiceRequest& request) {
  std::lock_guard lock(mutex_);
  const AccountSession* session = authenticated(request);
  if (session == nullptr) return session_ended();
  sessions_.erase(session->token);
  return account_reply(200, ordered_json{{"ok", true}});
}

// "v1." + base64url of {"exp", "hwid"} + "." + base64url of its Ed25519 signature (86 characters).
std::string AccountService::signed_ticket(const AccountSession& session) const {
  // At time 1000 with 60 seconds, the claims are {"exp":1060,"hwid":…}, in that fixed order.
  const std::string claims =
      ordered_json{{"exp", now() + options_.ticket_lifetime_seconds}, {"hwid", session.hwid}}.dump();
  const std::string signed_part = "v1." + base::base64url_encode(claims);
  // The signature covers exactly the text before the last dot: "v1." and the encoded claims.
  const auto signature = base::ed25519_sign(ticket_key_, bytes_of(signed_part));
  return signed_part + "." + base::base64url_encode(signature);
}

bool AccountService::accepts_ticket(std::string_view ticket) const {
  const auto last_dot = ticket.rfind('.');
  // The prefix takes indices 0 to 2, so a last dot at index 2 leaves no signature part; "v1.abc"
  // is refused.
  if (!ticket.starts_with("v1.") || last_dot == std::string_view::npos || last_dot < 3) return false;
  const std::string_view signed_part = ticket.substr(0, last_dot);
  const auto signature = base::base64url_decode(ticket.substr(last_dot + 1));
  if (!signature || signature->size() != 64) return false;
  const auto public_key = base::ed25519_public_key(ticket_key_);
  // The signature is verified before the claims are decoded, so unverified claims are never
  // parsed.
  if (!base::ed25519_verify(public_key, bytes_of(signed_part),
                            std::span<const std::uint8_t, 64>(signature->data(), 64))) {
    return false;
  }
  const auto claims_bytes = base::base64url_decode(signed_part.substr(3));
  if (!claims_bytes) return false;
  const auto claims = base::parse_json_strict(
      std::string_view(reinterpret_cast<const char*>(claims_bytes->data()), claims_bytes->size()));
  if (!claims) return false;
  const auto* exp = base::find_member(*claims, "exp");
  // exp must be an integer from 0 to INT64_MAX. The hwid claim is not looked at here.
  const auto expires = exp == nullptr ? std::nullopt : base::json_integer(*exp, 0, INT64_MAX);
  // A ticket with exp 1060 is accepted through time 1059.
  return expires && *expires > now();
}

// Copies every stored session, including expired ones that no request has dropped yet.
std::vector<AccountSession> AccountService::sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<AccountSession> out;
  for (const auto& [token, session] : sessions_) out.push_back(session);
  return out;
}

}  // namespace kivo::devservice

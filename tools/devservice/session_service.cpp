/*
 * Holds the session service's state and answers its requests: handle offers each request to the
 * account service, the site updates and the saved-machine routes before trying its own. A
 * technician creates a session, which takes a free network block and a five-digit code. The
 * customer joins with the code, making the session pending, and the technician's decision approves
 * or rejects it; after that either side polls the status or ends it. Each party is found by its
 * bearer token, searched across all sessions, and view_json renders what that party may see, with
 * a VPN configuration once approved. sessions_, ids_by_code_, block_holders_ and handshakes_ are
 * guarded by mutex_, which each request method takes before touching them.
 */
#include "session_service.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "account_service.h"
#include "site_updates.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/random.h"

namespace kivo::devservice {

namespace {

using nlohmann::ordered_json;

ServiceReply reply(int status, const ordered_json& body) { return ServiceReply{status, body.dump()}; }

ServiceReply failure(int status, std::string_view error) {
  return reply(status, ordered_json{{"error", error}});
}

// Returns the text after an exact, case-sensitive "Bearer "; any other header, or "Bearer " alone,
// gives an empty string, which authenticated treats as no token.
std::string bearer_of(std::string_view authorization) {
  constexpr std::string_view prefix = "Bearer ";
  if (!authorization.starts_with(prefix)) return {};
  return std::string(authorization.substr(prefix.size()));
}

// The members a create or join body must carry, as texts; nothing when one is missing or not a
// string.
std::optional<std::map<std::string, std::string>> text_members(
    std::string_view body, std::initializer_list<std::string_view> names) {
  const auto parsed = base::parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  // Every named member is required and must be a string; the first missing or mistyped one makes
  // the whole result nullopt, and members not named are ignored.
  for (const auto name : names) {
    const auto* member = base::find_member(*parsed, name);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    out[std::string(name)] = member->get<std::string>();
  }
  return out;
}

// A WireGuard public key is 32 bytes, so the text must base64-decode to exactly that length.
bool is_wireguard_key(std::string_view text) {
  const auto bytes = base::base64_decode(text);
  return bytes && bytes->size() == 32;
}

// A handshake older than this no longer shows a working tunnel.
constexpr std::int64_t handshake_freshness_seconds = 180;

}  // namespace

std::string party_address(int subnet, bool technician) {
  const int base = subnet * 4;
  return "10.78." + std::to_string(base / 256) + "." +
         std::to_string(base % 256 + (technician ? 1 : 2));
}

// Without a configured server key, a random 32-byte one is made, so it differs for each instance.
// Until set_ticket_check replaces the check, any non-empty ticket passes. block_holders_ starts
// with one empty holder per block index, and the account service shares the injected clock.
SessionService::SessionService(ServiceOptions options)
    : options_(std::move(options)),
      server_public_key_(options_.server_public_key.empty()
                             ? base::base64_encode(base::random_bytes(32))
                             : options_.server_public_key),
      ticket_check_([](std::string_view ticket) { return !ticket.empty(); }),
      block_holders_(network_blocks),
      account_(std::make_shared<AccountService>(AccountOptions{.unix_now = options_.unix_now})),
      site_updates_(std::make_shared<SiteUpdates>()) {}

// The injected clock, when set, replaces the system clock, so every expiry and presence check
// follows it; otherwise the result is Unix seconds.
std::int64_t SessionService::now() const {
  if (options_.unix_now) return options_.unix_now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The order matters: the account service, site updates and saved-machine routes each return
// nullopt for paths they do not own. Only then are the session routes matched on exact path and
// method, and anything else gets 404.
ServiceReply SessionService::handle(const ServiceRequest& request) {
  if (auto answered = account_->handle(request)) return std::move(*answered);
  if (auto answered = site_updates_->handle(request)) return std::move(*answered);
  if (auto answered = handle_saved(request)) return std::move(*answered);
  const auto& m = request.method;
  const auto& p = request.path;
  if (p == "/health" && m == "GET") return health();
  if (p == "/v1/networks" && m == "POST") return create(request);
  if (p == "/v1/networks/join" && m == "POST") return join(request);
  if (p == "/v1/session" && m == "GET") return status(request);
  if (p == "/v1/session" && m == "DELETE") return end(request);
  if (p == "/v1/session/decision" && m == "POST") return decide(request);
  if (p == "/v1/session/usb-catalog" && (m == "GET" || m == "POST")) return catalog(request);
  return failure(404, "not_found");
}

ServiceReply SessionService::health() const {
  return reply(200, ordered_json{{"ok", true}, {"usbTransportReady", false}});
}

ServiceReply SessionService::create(const ServiceRequest& request) {
  const std::string ticket = bearer_of(request.authorization);
  {
    // The ticket is checked under the lock because set_ticket_check may swap ticket_check_ from
    // another thread. The lock is dropped while the body is parsed and taken again for the
    // allocation.
    std::lock_guard lock(mutex_);
    if (!ticket_check_(ticket)) return failure(401, "unauthorized");
  }
  const auto body = text_members(request.body, {"label", "mode", "publicKey"});
  if (!body) return failure(400, "bad_request");
  const auto& mode = body->at("mode");
  // Only the usb and remote modes are accepted, and the key must be a WireGuard public key.
  if ((mode != "usb" && mode != "remote") || !is_wireguard_key(body->at("publicKey"))) {
    return failure(400, "bad_request");
  }
  std::lock_guard lock(mutex_);
  const auto block = take_block();
  if (!block) return failure(503, "no_network");
  Session session;
  session.id = base::random_hex(16);
  session.code = new_code();
  session.mode = mode;
  session.status = "waiting";
  session.expires_at = now() + options_.session_lifetime_seconds;
  session.technician_token = base::random_hex(32);
  session.technician_label = body->at("label");
  session.technician_public_key = body->at("publicKey");
  session.subnet = *block;
  // Recording the session as the block's holder keeps take_block from handing that block out again
  // while the session is live.
  block_holders_[static_cast<std::size_t>(*block)] = session.id;
  ids_by_code_.emplace(session.code, session.id);
  const auto& stored = sessions_.emplace(session.id, std::move(session)).first->second;
  return ServiceReply{200, view_json(stored, Party::technician, true)};
}

// The key is checked before the lock is taken. Sessions with the code that are closed are skipped,
// and the first other match decides: 410 when expired, 409 when it is no longer waiting or already
// has a customer, otherwise it becomes pending with a new client token. 404 when nothing matches.
ServiceReply SessionService::join(const ServiceRequest& request) {
  const auto body = text_members(request.body, {"code", "label", "publicKey"});
  if (!body || !is_wireguard_key(body->at("publicKey"))) return failure(400, "bad_request");
  std::lock_guard lock(mutex_);
  for (auto& [id, session] : sessions_) {
    if (session.code != body->at("code") || session.status == "closed") continue;
    if (session.expires_at <= now()) return failure(410, "expired");
    if (session.status != "waiting" || !session.client_token.empty()) return failure(409, "in_use");
    session.status = "pending";
    session.client_token = base::random_hex(32);
    session.client_label = body->at("label");
    session.client_public_key = body->at("publicKey");
    return ServiceReply{200, view_json(session, Party::client, true)};
  }
  return failure(404, "not_found");
}

// A linear search over all sessions that tries the technician token first and a client token only
// once a customer has joined. party is set only when a session is found, and the returned pointer
// into sessions_ is used only while mutex_ is held, as every caller here does.
Session* SessionService::authenticated(const ServiceRequest& request, Party& party) {
  const std::string token = bearer_of(request.authorization);
  if (token.empty()) return nullptr;
  for (auto& [id, session] : sessions_) {
    if (token == session.technician_token) {
      party = Party::technician;
      return &session;
    }
    if (!session.client_token.empty() && token == session.client_token) {
      party = Party::client;
      return &session;
    }
  }
  return nullptr;
}

ServiceReply SessionService::status(const ServiceRequest& request) {
  std::lock_guard lock(mutex_);
  Party party{};
  Session* session = authenticated(request, party);
  if (session == nullptr) return failure(401, "unauthorized");
  // A closed session is still reported after its expiry, so either side can see that it ended; any
  // other expired session gets 410. The status view never repeats the token.
  if (session->status != "closed" && session->expires_at <= now()) return failure(410, "expired");
  return ServiceReply{200, view_json(*session, party, false)};
}

ServiceReply SessionService::decide(const ServiceRequest& request) {
  const auto parsed = base::parse_json_strict(request.body);
  const auto* approve = parsed ? base::find_member(*parsed, "approve") : nullptr;
  // The body is checked before the lock; approve must be a JSON boolean.
  if (approve == nullptr || !approve->is_boolean()) return failure(400, "bad_request");
  std::lock_guard lock(mutex_);
  Party party{};
  Session* session = authenticated(request, party);
  if (session == nullptr) return failure(401, "unauthorized");
  // Expiry is checked before party and state, so an expired session gets 410 even for the
  // customer's token.
  if (session->expires_at <= now()) return failure(410, "expired");
  if (party != Party::technician || session->status != "pending") return failure(409, "conflict");
  if (approve->get<bool>()) {
    session->status = "approved";
    // A remote session also gets a new shared secret for its parties. A rejection frees the block,
    // since take_block does not count a rejected session as its holder.
    session->network_ready = options_.network_ready_on_approval;
    if (session->mode == "remote") {
      session->remote_secret = base::base64url_encode(base::random_bytes(32));
    }
  } else {
    session->status = "rejected";
  }
  return ServiceReply{200, view_json(*session, party, false)};
}

ServiceReply SessionService::end(const ServiceRequest& request) {
  std::lock_guard lock(mutex_);
  Party party{};
  Session* session = authenticated(request, party);
  // Either party may end the session in any state, and ending one that is already closed still
  // answers ok. Closing frees its block and its code and drops the remote secret from later views.
  if (session == nullptr) return failure(401, "unauthorized");
  session->status = "closed";
  session->network_ready = false;
  session->remote_secret.clear();
  return reply(200, ordered_json{{"ok", true}});
}

ServiceReply SessionService::catalog(const ServiceRequest& request) {
  std::lock_guard lock(mutex_);
  Party party{};
  Session* session = authenticated(request, party);
  if (session == nullptr) return failure(401, "unauthorized");
  // Only usb sessions that are not closed keep a catalog. GET returns the stored text as is; a
  // POST from either party replaces it with {"devices": [...]} and echoes it back, and a devices
  // member that is not an array gets 400.
  if (session->mode != "usb" || session->status == "closed") return failure(409, "conflict");
  if (request.method == "GET") return ServiceReply{200, session->catalog};
  const auto parsed = base::parse_json_strict(request.body);
  const auto* devices = parsed ? base::find_member(*parsed, "devices") : nullptr;
  if (devices == nullptr || !devices->is_array()) return failure(400, "bad_request");
  session->catalog = nlohmann::json{{"devices", *devices}}.dump();
  return ServiceReply{200, session->catalog};
}

// with_token is true only for the replies that first hand a party its token (create, join, and the
// saved-machine connect and claim); status views leave it out.
std::string SessionService::view_json(const Session& session, Party party, bool with_token) const {
  const bool technician = party == Party::technician;
  ordered_json view = ordered_json::object();
  if (with_token) view["token"] = technician ? session.technician_token : session.client_token;
  view["mode"] = session.mode;
  // A session opened on a saved machine has no code.
  view["code"] = technician && !session.code.empty() ? ordered_json(session.code)
                                                     : ordered_json(nullptr);
  view["status"] = session.status;
  view["sessionId"] = session.id;
  // Each party sees the other side's label, or null while the other side has none yet.
  const auto& peer_label = technician ? session.client_label : session.technician_label;
  view["peerLabel"] = peer_label.empty() ? ordered_json(nullptr) : ordered_json(peer_label);
  view["expiresAt"] = session.expires_at;
  view["usbTransportReady"] = false;
  if (session.status == "approved") {
    const std::string peer = party_address(session.subnet, !technician);
    view["vpn"] = ordered_json{
        {"address", party_address(session.subnet, technician) + "/32"},
        {"peerAddress", peer},
        {"serverPublicKey", server_public_key_},
        {"endpoint", options_.vpn_endpoint},
        {"allowedIps", ordered_json::array({peer + "/32", options_.hub_address + "/32"})},
        {"mtu", 1280},
        {"persistentKeepalive", 25},
    };
  } else {
    view["vpn"] = nullptr;
  }
  view["networkReady"] = network_ready(session);
  view["remoteSecret"] = session.remote_secret.empty() ? ordered_json(nullptr)
                                                       : ordered_json(session.remote_secret);
  return view.dump();
}

// Both keys need a handshake noted within the last 180 seconds. An empty key, an unknown one or a
// time in the future does not count, so the result stays false while the session has no customer
// key.
bool SessionService::tunnels_seen(const Session& session) const {
  const auto fresh = [this](const std::string& key) {
    const auto seen = handshakes_.find(key);
    if (key.empty() || seen == handshakes_.end()) return false;
    const std::int64_t age = now() - seen->second;
    return age >= 0 && age < handshake_freshness_seconds;
  };
  return fresh(session.technician_public_key) && fresh(session.client_public_key);
}

// Ready only when approved, and then either because the options declare sessions ready on approval
// or because both tunnels have handshaked.
bool SessionService::network_ready(const Session& session) const {
  return session.status == "approved" && (session.network_ready || tunnels_seen(session));
}

// Blocks run from 1 to network_blocks - 1, so block 0 is never handed out. The cursor walks
// round-robin and is left one past the last candidate tried, so the next call starts after it:
// were network_blocks 4, cursor 3 is tried and becomes 3 % 3 + 1 = 1. An out-of-range cursor
// restarts at 1, and nullopt comes back once every block has been tried and found held.
std::optional<int> next_free_block(int& cursor, const std::function<bool(int block)>& held) {
  if (cursor < 1 || cursor >= network_blocks) cursor = 1;
  for (int tried = 1; tried < network_blocks; ++tried) {
    const int candidate = cursor;
    cursor = cursor % (network_blocks - 1) + 1;
    if (!held(candidate)) return candidate;
  }
  return std::nullopt;
}

// A block counts as held only while the session recorded for it exists and is neither closed,
// rejected nor expired; a stale holder is simply overwritten by the next taker. Callers must hold
// mutex_, since sessions_ is read.
std::optional<int> SessionService::take_block() {
  return next_free_block(next_subnet_, [this](int block) {
    const std::string& holder = block_holders_[static_cast<std::size_t>(block)];
    const auto it = holder.empty() ? sessions_.end() : sessions_.find(holder);
    if (it == sessions_.end()) return false;
    const Session& session = it->second;
    return session.status != "closed" && session.status != "rejected" &&
           session.expires_at > now();
  });
}

// Keeps only the latest time for each key; tunnels_seen reads these times.
void SessionService::note_handshake(std::string_view public_key, std::int64_t unix_time) {
  std::lock_guard lock(mutex_);
  handshakes_.insert_or_assign(std::string(public_key), unix_time);
}

// Four random bytes, read big-endian, are reduced mod 100000 and zero-padded to five digits, so 42
// becomes "00042". A code is drawn again while any session it maps to in ids_by_code_ exists and
// is not closed. Runs with mutex_ held by create.
std::string SessionService::new_code() const {
  for (;;) {
    const auto bytes = base::random_bytes(4);
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                 std::uint32_t{bytes[2]} << 8 | bytes[3]) % 100000;
    std::string code = std::to_string(value);
    code.insert(0, 5 - code.size(), '0');
    bool taken = false;
    const auto [first, last] = ids_by_code_.equal_range(code);
    for (auto it = first; it != last && !taken; ++it) {
      const auto session = sessions_.find(it->second);
      taken = session != sessions_.end() && session->second.status != "closed";
    }
    if (!taken) return code;
  }
}

// Copies are taken under the lock, so the caller gets a snapshot.
std::vector<Session> SessionService::sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<Session> out;
  for (const auto& [id, session] : sessions_) out.push_back(session);
  return out;
}

// Returns a copy of the first session in sessions_ whose code matches, closed sessions included.
std::optional<Session> SessionService::find_by_code(std::string_view code) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, session] : sessions_) {
    if (session.code == code) return session;
  }
  return std::nullopt;
}

// A client token is only matched for a non-empty argument, since a session that no customer has
// joined yet has an empty client token.
std::optional<Session> SessionService::find_by_token(std::string_view token) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, session] : sessions_) {
    if (session.technician_token == token || (!token.empty() && session.client_token == token)) {
      return session;
    }
  }
  return std::nullopt;
}

// Runs change on the stored session while mutex_ is held; returns false, without calling change,
// when the id is unknown.
bool SessionService::update(std::string_view session_id,
                            const std::function<void(Session&)>& change) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return false;
  change(it->second);
  return true;
}

// Swapped under mutex_ because create and saved_connect call the check while holding that lock.
void SessionService::set_ticket_check(std::function<bool(std::string_view)> check) {
  std::lock_guard lock(mutex_);
  ticket_check_ = std::move(check);
}

}  // namespace kivo::devservice

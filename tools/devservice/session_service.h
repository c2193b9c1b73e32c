// The session service's behaviour, free of any transport: pairing by a five-digit code, the
// technician's decision, tunnel parameters and remote credential on approval, the session's
// status for each of its two parties, its end, and the USB names catalogue. The local service
// program and the tests' service double both serve it over TLS (service_server.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "saved_machine.h"

namespace kivo::devservice {

class AccountService;
class SiteUpdates;

// 10.78.0.0/16 holds this many /30 blocks; block 0, the network's first, is never handed out.
inline constexpr int network_blocks = 16384;

// The first block from cursor on, wrapping from the last block of the network back to block 1,
// for which held is false; cursor moves past it. Nothing when every block is held.
std::optional<int> next_free_block(int& cursor, const std::function<bool(int block)>& held);

// The tunnel address (dotted, no prefix) of one party of the session whose /30 is that block.
std::string party_address(int subnet, bool technician);

struct ServiceRequest {
  std::string method;         // "GET", "POST", "DELETE", ...
  std::string path;           // without the query
  std::string authorization;  // the Authorization header, empty when absent
  std::string body;
  std::string ticket{};  // the X-Vimbo-Ticket header of a saved-machine connect, empty when absent
};

struct ServiceReply {
  int status = 200;
  std::string body;  // JSON text, empty for none
  std::string content_type = "application/json";
};

struct ServiceOptions {
  std::int64_t session_lifetime_seconds = 3600;
  // The tunnel endpoint and the hub address handed out with an approved session.
  std::string vpn_endpoint = "127.0.0.1:51829";
  std::string hub_address = "10.78.0.1";
  // Whether an approved session reports both tunnel ends as seen at once, without handshakes.
  bool network_ready_on_approval = false;
  // The hub's public key (base64), handed out as serverPublicKey; random bytes when empty.
  std::string server_public_key{};
  // Unix seconds; the machine's clock when empty.
  std::function<std::int64_t()> unix_now;
};

// One session as the service keeps it.
struct Session {
  std::string id;
  std::string code;
  std::string mode;    // "usb" or "remote"
  std::string status;  // "waiting", "pending", "approved", "rejected", "closed"
  std::int64_t expires_at = 0;
  std::string technician_token;
  std::string technician_label;
  std::string technician_public_key;
  std::string client_token;  // empty until a client joined
  std::string client_label;
  std::string client_public_key;
  int subnet = 0;  // index of the session's /30 inside 10.78.0.0/16, never 0
  // Both tunnel ends count as seen whatever the handshakes say (set on approval with
  // network_ready_on_approval, or by a test).
  bool network_ready = false;
  std::string remote_secret;   // base64url of 32 bytes, only for an approved remote session
  std::string catalog = R"({"devices":[]})";  // the USB names last stored, compact JSON
};

class SessionService {
 public:
  explicit SessionService(ServiceOptions options = {});

  ServiceReply handle(const ServiceRequest& request);

  // Inspection and changes for tests and for driving the service by hand.
  std::vector<Session> sessions() const;
  std::optional<Session> find_by_code(std::string_view code) const;
  std::optional<Session> find_by_token(std::string_view token) const;
  // Runs change on the session with that id; false when there is none.
  bool update(std::string_view session_id, const std::function<void(Session&)>& change);
  // Which bearer tickets a create accepts; by default any non-empty one.
  void set_ticket_check(std::function<bool(std::string_view ticket)> check);
  // The hub saw a handshake from this tunnel key at that Unix second. An approved session
  // reports networkReady while both of its parties' keys had a handshake within the last 180 s.
  void note_handshake(std::string_view public_key, std::int64_t unix_time);

  const std::string& server_public_key() const { return server_public_key_; }

  // The saved authorizations granted so far.
  std::vector<SavedMachine> saved_machines() const;
  // Runs change on the saved machine with that id; false when there is none.
  bool update_saved(std::string_view id, const std::function<void(SavedMachine&)>& change);

  // The account service answered beside the session service, under "/vimbo/api/app/".
  AccountService& account() { return *account_; }
  // The web site's update and diagnostics routes answered beside it.
  SiteUpdates& site_updates() { return *site_updates_; }

 private:
  enum class Party { technician, client };

  ServiceReply health() const;
  ServiceReply create(const ServiceRequest& request);
  ServiceReply join(const ServiceRequest& request);
  ServiceReply status(const ServiceRequest& request);
  ServiceReply decide(const ServiceRequest& request);
  ServiceReply end(const ServiceRequest& request);
  ServiceReply catalog(const ServiceRequest& request);

  // The saved-machines API (saved_service.cpp).
  std::optional<ServiceReply> handle_saved(const ServiceRequest& request);
  ServiceReply grant(const ServiceRequest& request);
  ServiceReply grant_pickup(const ServiceRequest& request);
  ServiceReply saved_call(const ServiceRequest& request, std::string_view id,
                          std::string_view action);
  ServiceReply saved_connect(const ServiceRequest& request, SavedMachine& machine);
  ServiceReply saved_claim(const ServiceRequest& request, SavedMachine& machine);
  std::string saved_status_json(const SavedMachine& machine) const;

  // The session and party of the request's bearer token.
  Session* authenticated(const ServiceRequest& request, Party& party);
  std::string view_json(const Session& session, Party party, bool with_token) const;
  std::string new_code() const;
  std::int64_t now() const;
  // Both parties' tunnels had a recent handshake with the hub.
  bool tunnels_seen(const Session& session) const;
  bool network_ready(const Session& session) const;
  // The next /30 that no live session holds, wrapping inside the network and never the first;
  // nothing when every block is held.
  std::optional<int> take_block();

  ServiceOptions options_;
  std::string server_public_key_;
  mutable std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;  // by id
  std::function<bool(std::string_view)> ticket_check_;
  int next_subnet_ = 1;
  // The ids of the sessions that got each code.
  std::multimap<std::string, std::string, std::less<>> ids_by_code_;
  // The id of the session that last got each /30 (index 0 stays unused).
  std::vector<std::string> block_holders_;
  // The latest handshake the hub saw per tunnel key.
  std::map<std::string, std::int64_t, std::less<>> handshakes_;
  std::shared_ptr<AccountService> account_;
  std::shared_ptr<SiteUpdates> site_updates_;
  std::map<std::string, SavedMachine, std::less<>> saved_;  // by id
};

}  // namespace kivo::devservice

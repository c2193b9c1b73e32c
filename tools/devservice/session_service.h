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

namespace kivo::devservice {

class AccountService;

struct ServiceRequest {
  std::string method;         // "GET", "POST", "DELETE", ...
  std::string path;           // without the query
  std::string authorization;  // the Authorization header, empty when absent
  std::string body;
};

struct ServiceReply {
  int status = 200;
  std::string body;  // JSON text, empty for none
};

struct ServiceOptions {
  std::int64_t session_lifetime_seconds = 3600;
  // The tunnel endpoint and the hub address handed out with an approved session.
  std::string vpn_endpoint = "127.0.0.1:51829";
  std::string hub_address = "10.78.0.1";
  // Whether an approved session reports both tunnel ends as seen at once.
  bool network_ready_on_approval = false;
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
  int subnet = 0;  // index of the session's /30 inside 10.78.0.0/16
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

  const std::string& server_public_key() const { return server_public_key_; }

  // The account service answered beside the session service, under "/vimbo/api/app/".
  AccountService& account() { return *account_; }

 private:
  enum class Party { technician, client };

  ServiceReply health() const;
  ServiceReply create(const ServiceRequest& request);
  ServiceReply join(const ServiceRequest& request);
  ServiceReply status(const ServiceRequest& request);
  ServiceReply decide(const ServiceRequest& request);
  ServiceReply end(const ServiceRequest& request);
  ServiceReply catalog(const ServiceRequest& request);

  // The session and party of the request's bearer token.
  Session* authenticated(const ServiceRequest& request, Party& party);
  std::string view_json(const Session& session, Party party, bool with_token) const;
  std::string new_code() const;
  std::int64_t now() const;

  ServiceOptions options_;
  std::string server_public_key_;
  mutable std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;  // by id
  std::function<bool(std::string_view)> ticket_check_;
  int next_subnet_ = 1;
  std::shared_ptr<AccountService> account_;
};

}  // namespace kivo::devservice

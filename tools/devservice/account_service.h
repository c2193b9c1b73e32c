// The account service's behaviour, free of any transport: one demonstration technician signs in
// with e-mail and password, keeps a session token for two hours, has it confirmed, obtains signed
// pairing tickets valid for a minute, and signs out. Served at "/vimbo/api/app/<action>" beside
// the session service (the local service program serves it at the site address).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_service.h"

namespace kivo::devservice {

inline constexpr std::string_view account_path_prefix = "/vimbo/api/app/";

struct AccountOptions {
  // The demonstration technician.
  std::string email = "tecnico@kivo.test";
  std::string password = "demonstracao-2026";
  std::string name = "Técnico de Demonstração";
  std::int64_t sign_in_lifetime_seconds = 7200;
  std::int64_t ticket_lifetime_seconds = 60;
  // Unix seconds; the machine's clock when empty.
  std::function<std::int64_t()> unix_now;
};

// One signed-in technician as the service keeps it.
struct AccountSession {
  std::string token;  // 43 base64url characters
  std::string hwid;
  std::string device_name;
  std::int64_t expires_at = 0;
};

class AccountService {
 public:
  explicit AccountService(AccountOptions options = {});

  // The reply to a request under "/vimbo/api/app/"; nothing for any other path.
  std::optional<ServiceReply> handle(const ServiceRequest& request);

  // True for a pairing ticket this service issued that has not expired yet.
  bool accepts_ticket(std::string_view ticket) const;

  const AccountOptions& options() const { return options_; }
  std::vector<AccountSession> sessions() const;

 private:
  ServiceReply login(const ServiceRequest& request);
  ServiceReply validate(const ServiceRequest& request);
  ServiceReply pairing_ticket(const ServiceRequest& request);
  ServiceReply logout(const ServiceRequest& request);

  // The live session of the request's bearer token; drops it when it has expired.
  AccountSession* authenticated(const ServiceRequest& request);
  std::string signed_ticket(const AccountSession& session) const;
  std::int64_t now() const;

  AccountOptions options_;
  std::array<std::uint8_t, 32> ticket_key_{};
  mutable std::mutex mutex_;
  std::map<std::string, AccountSession, std::less<>> sessions_;  // by token
};

}  // namespace kivo::devservice

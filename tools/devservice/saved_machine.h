// One saved authorization as the session service keeps it: the machine a customer granted
// lasting access to, with one bearer token for each side, its presence (the customer's polls)
// and the connection a technician announced for it.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::devservice {

struct SavedMachine {
  std::string id;  // 32 lowercase hexadecimal characters
  std::string technician_token;
  std::string client_token;
  std::string name;             // the customer's computer name
  std::string technician_name;  // the technician's label in the granting session
  std::int64_t created_at = 0;
  std::string session_id;  // the session the grant was given in
  std::string request_id;  // the grant's requestId, so a repeated grant gets the same machine
  bool revoked = false;
  std::int64_t last_poll = 0;  // Unix seconds of the customer's last poll, 0 for never
  bool busy = false;           // as the last poll reported
  // The connection announced by a technician's connect, until the customer claims it.
  std::string intent_id;
  std::string intent_session_id;
};

// A machine counts as online while its customer polled within this many seconds.
inline constexpr std::int64_t saved_presence_seconds = 12;

}  // namespace kivo::devservice

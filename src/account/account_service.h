// Requests to the account service: one POST of a JSON object to <base>/<action> with a new site
// client, and the readers of its replies (error code, error message, pairing ticket).
//
// Every request leaves one journal record under its action's stage: "ok" for a 2xx reply, else
// "error" (or "timeout" when a time limit ran out) with a fixed reason: the transport's reason
// code, "client_failed", "reply_too_large", or the reply's status as "status_401" and the like.
// Nothing of the request or the reply (address, body, token) goes into it.
//
// Request bodies are compact JSON objects of text members in ascending key order, written into a
// Secret (the login body carries the password). A token goes in "Authorization: Bearer ..." marked
// sensitive. No User-Agent header is sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_endpoint.h"
#include "account/secret_json.h"
#include "base/result.h"
#include "core/fixed_text.h"

namespace kivo::account {

// A reply longer than this is refused with the unavailable sentence.
inline constexpr std::size_t account_reply_limit = 16'384;
inline constexpr std::string_view pairing_scope = "pairing:create";

// An action of the account service: its path after the base address and the journal stage of
// its requests.
struct AccountAction {
  std::string_view path;
  core::FixedText stage;
};
inline constexpr AccountAction login_action{"login", "account.login"};
inline constexpr AccountAction validate_action{"validate", "account.validate"};
inline constexpr AccountAction pairing_ticket_action{"pairing-ticket", "account.pairing_ticket"};
inline constexpr AccountAction logout_action{"logout", "account.logout"};

struct ApiReply {
  int status = 0;
  // The body as JSON; null when it is empty or not strict JSON.
  nlohmann::json body;
};

// POSTs {fields} (sorted by key here) to endpoint.base_url + "/" + action.path. The status is
// returned whatever it is; failures are the transport sentence (no connection, TLS, time-out,
// failed read) or the unavailable sentence (a reply over 16,384 bytes).
Result<ApiReply> app_api_post(const AccountEndpoint& endpoint, const AccountAction& action,
                              std::vector<JsonTextField> fields,
                              std::optional<std::string_view> token);

// The error body's "error" when it is a string of at most 40 bytes of lowercase ASCII letters and
// "_" (the empty text included).
std::optional<std::string> api_error_code(const nlohmann::json& body);
// The error body's "message" when it is a string of 1 to 300 characters.
std::optional<std::string> api_error_message(const nlohmann::json& body);

// "v1." + 1 to 1600 token characters + "." + 86 token characters, at most 2048 bytes.
bool is_pairing_ticket(std::string_view ticket);

// The computer's name for the account service: COMPUTERNAME cut to its first 64 characters, or
// the empty text when the variable is missing or not UTF-8.
std::string device_name();

}  // namespace kivo::account

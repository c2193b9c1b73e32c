/*
 * Sends requests to the account service and reads its replies. app_api_post builds a new client on
 * each call, writes the fields as a key-sorted JSON object, adds an optional bearer token and
 * records one journal event with a fixed reason. Transport failures become the unreachable
 * sentence and oversized replies the unavailable one. Any status is returned with its body.
 */
#include "account/account_service.h"

#include <algorithm>
#include <cstdlib>

#include "base/json.h"
#include "base/text.h"
#include "account/sentences.h"
#include "core/journal.h"

namespace kivo::account {
namespace {

constexpr std::size_t max_error_code_bytes = 40;
constexpr std::size_t max_error_message_chars = 300;
constexpr std::size_t max_ticket_bytes = 2048;
constexpr std::size_t max_ticket_body_chars = 1600;
constexpr std::size_t ticket_signature_chars = 86;
constexpr std::size_t max_device_name_chars = 64;

// The first limit characters of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit) {
  // Counts one character per lead byte and then skips the continuation bytes after it, so the cut
  // never splits a sequence. For "éa" with limit 1, end stops at 2, after both bytes of "é". The
  // input must already be valid UTF-8.
  std::size_t count = 0;
  std::size_t end = 0;
  while (end < text.size() && count < limit) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++count;
  }
  return std::string(text.substr(0, end));
}

// The transport's reason codes as the journal's fixed texts; another one is "transport_failed".
constexpr core::FixedText transport_reasons[] = {
    "timeout",        "connect_timeout", "resolve_failed",      "connect_failed",
    "tls_failed",     "scheme_refused",  "certificate_refused", "address_refused",
    "header_refused", "send_failed",     "receive_failed",      "client_failed",
};
core::FixedText transport_reason(const core::TransportError& error) {
  // Returns the table's own entry rather than error.reason, so the journal only ever receives one
  // of these fixed texts. An unknown reason falls to "transport_failed".
  for (const core::FixedText reason : transport_reasons) {
    if (reason.view() == error.reason) return reason;
  }
  return "transport_failed";
}

// The replies' statuses the account operations tell apart, and the rest by their class.
core::FixedText status_reason(int status) {
  switch (status) {
    case 400: return "status_400";
    case 401: return "status_401";
    case 403: return "status_403";
    case 404: return "status_404";
    case 429: return "status_429";
    default: break;
  }
  // Only non-2xx statuses reach here. For example, 503 gives "status_5xx", 418 gives "status_4xx",
  // and 1xx or 3xx statuses give "status_other".
  if (status >= 500 && status <= 599) return "status_5xx";
  if (status >= 400 && status <= 499) return "status_4xx";
  return "status_other";
}

}  // namespace

Result<ApiReply> app_api_post(const AccountEndpoint& endpoint, const AccountAction& action,
                              std::vector<JsonTextField> fields,
                              std::optional<std::string_view> token) {
  // The event starts with the "error" outcome. Only a 2xx reply sets "ok" and a transport time-out
  // sets "timeout", so each early return keeps the error outcome.
  core::DiagnosticEvent event(action.stage, "error");
  // A missing new_client factory takes the same path as a failing one.
  auto client = endpoint.new_client ? endpoint.new_client()
                                    : std::unexpected(core::ClientFault::client_failed);
  if (!client) {
    event.set_reason("client_failed");
    return error_from_static(account_service_unreachable);
  }

  // Sorting gives the body ascending key order, whatever order the caller passed.
  std::ranges::sort(fields, {}, &JsonTextField::key);
  core::HttpRequest request(core::HttpMethod::post,
                            endpoint.base_url + "/" + std::string(action.path));
  request.raw_body("application/json", json_object_text(fields));
  if (token) request.bearer(*token);

  auto response = (*client)->fetch(request, account_reply_limit);
  if (!response) {
    if (response.error().involves(core::TransportFault::timeout)) event.set_outcome("timeout");
    event.set_reason(transport_reason(response.error()));
    return error_from_static(account_service_unreachable);
  }
  // Checked before the status, so an oversized reply is refused even when its status is 2xx.
  if (response->over_limit) {
    event.set_reason("reply_too_large");
    return error_from_static(account_service_unavailable);
  }
  if (response->head.status >= 200 && response->head.status <= 299) {
    event.set_outcome("ok");
  } else {
    event.set_reason(status_reason(response->head.status));
  }

  // A non-2xx status is still a success of this function, and the caller judges it. A body that
  // fails strict parsing becomes JSON null rather than a failure.
  ApiReply reply;
  reply.status = response->head.status;
  auto parsed = base::parse_json_strict(response->body.view());
  reply.body = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
  return reply;
}

std::optional<std::string> api_error_code(const nlohmann::json& body) {
  const nlohmann::json* error = base::find_member(body, "error");
  if (error == nullptr) return std::nullopt;
  auto code = base::json_string(*error);
  if (!code || code->size() > max_error_code_bytes) return std::nullopt;
  // An empty code passes this test. "rate_limited" is kept, while "Rate-Limited" is refused for
  // its capital letters and hyphen.
  const bool allowed =
      std::ranges::all_of(*code, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  if (!allowed) return std::nullopt;
  return code;
}

std::optional<std::string> api_error_message(const nlohmann::json& body) {
  const nlohmann::json* message = base::find_member(body, "message");
  if (message == nullptr) return std::nullopt;
  auto text = base::json_string(*message);
  // The limit counts UTF-8 characters, not bytes. An empty message counts as absent.
  if (!text || text->empty() || base::utf8_length(*text) > max_error_message_chars) {
    return std::nullopt;
  }
  return text;
}

bool is_pairing_ticket(std::string_view ticket) {
  // The size limit is checked before any parsing. After "v1." is removed, the first dot splits
  // body from signature, so "v1.abc" with no second dot is refused.
  if (ticket.size() > max_ticket_bytes || !ticket.starts_with("v1.")) return false;
  ticket.remove_prefix(3);
  const auto dot = ticket.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view body = ticket.substr(0, dot);
  const std::string_view signature = ticket.substr(dot + 1);
  return !body.empty() && body.size() <= max_ticket_body_chars && base::is_token_text(body) &&
         signature.size() == ticket_signature_chars && base::is_token_text(signature);
}

std::string device_name() {
  const char* value = std::getenv("COMPUTERNAME");
  // Validity is checked first because first_characters assumes well-formed UTF-8.
  if (value == nullptr || !base::is_valid_utf8(value)) return {};
  return first_characters(value, max_device_name_chars);
}

}  // namespace kivo::account

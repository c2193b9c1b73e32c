// The program's side of the session service protocol: the reply records, the one reader every
// pairing request uses for replies (bounded while the body arrives, strict by member name), the
// fixed sentences for a failed status and a failed transport, and the checks of mode words and
// pairing codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/secret.h"
#include "core/https_client.h"
#include "vpn/vpn_config.h"

namespace kivo::pairing {

// The most body bytes a reply may have.
inline constexpr std::size_t service_reply_limit = 65536;

// What a request to the session service came back with, before its record is read.
struct ServiceResponse {
  int status = 0;
  // Only for a status from 200 to 299: the whole body, at most service_reply_limit bytes.
  base::Secret body;
};

// The service's record of one session.
struct RemoteStatus {
  std::string mode = "usb";  // absent in the reply: default_service_mode()
  std::optional<std::string> code;
  std::string status;
  std::string session_id;
  std::optional<std::string> peer_label;
  std::uint64_t expires_at = 0;
  bool usb_transport_ready = false;
  std::optional<vpn::VpnConfig> vpn;
  bool network_ready = false;
  std::optional<base::Secret> remote_secret;  // the text as sent
};

// The reply of create, join and the saved-machine openings: the session token and the session.
struct Authenticated {
  base::Secret token;
  RemoteStatus session;
};

struct Health {
  bool ok = false;
  bool usb_transport_ready = false;
};

struct Deleted {
  bool ok = false;
};

// Sends the request with the client. For a status from 200 to 299 the body is read as it
// arrives and the reading stops with "Resposta do servidor excedeu o limite permitido." as soon
// as it would pass service_reply_limit bytes; for any other status the body is not read. A
// request without a usable reply gives transport_error_message.
Result<ServiceResponse> exchange_with_service(const core::HttpsClient& client,
                                              const core::HttpRequest& request);

// The records read from a JSON value: members by exact name, other names ignored; nothing when
// a required member is missing or a member has the wrong type (null only where allowed). A
// repeated member never gets here: the strict reader refuses the text.
std::optional<RemoteStatus> read_remote_status(const nlohmann::json& value);
std::optional<Authenticated> read_authenticated(const nlohmann::json& value);
std::optional<Health> read_health(const nlohmann::json& value);
std::optional<Deleted> read_deleted(const nlohmann::json& value);

// The JSON value of a 2xx reply: one value with nothing but white space after it; any other
// status gives server_status_message, a text that does not read gives "O servidor enviou uma
// resposta incompatível.".
Result<nlohmann::json> service_reply_json(const ServiceResponse& response);

// Overwrites every text value inside value so that a token read from a reply does not linger in
// freed memory.
void wipe_json_texts(nlohmann::json& value);

// A reply read as a record with decode (a function from const nlohmann::json& to
// std::optional<Record>): server_status_message for a status outside 200 to 299, "O servidor
// enviou uma resposta incompatível." for a body that is not JSON or not the record.
template <class Decode>
auto read_service_reply(const ServiceResponse& response, Decode&& decode)
    -> Result<typename std::invoke_result_t<Decode&, const nlohmann::json&>::value_type> {
  auto json = service_reply_json(response);
  if (!json) return std::unexpected(std::move(json.error()));
  auto record = std::forward<Decode>(decode)(std::as_const(*json));
  wipe_json_texts(*json);
  if (!record) return error_from_static("O servidor enviou uma resposta incompatível.");
  return std::move(*record);
}

// The sentence of a failure status.
std::string_view server_status_message(int status);

// The sentence of a request that could not be sent or answered, over the failure and all its
// causes: a time-out first, then a failed connection, then anything else.
std::string_view transport_error_message(const core::TransportError& error);

// "usb" or "remote"; anything else gives "Modo de atendimento inválido.".
Result<void> check_service_mode(std::string_view mode);

// The pairing code trimmed of white space (Unicode White_Space) at both ends: "Código
// inválido." for more than 64 bytes, "Informe os 5 números mostrados no aplicativo do técnico."
// unless exactly five ASCII digits remain.
Result<std::string> check_join_code(std::string_view text);

inline std::string_view default_service_mode() { return "usb"; }

}  // namespace kivo::pairing

/*
 * Turns HTTPS replies of the session service into checked records and user-facing sentences.
 * exchange_with_service buffers a bounded body, and service_reply_json parses a 2xx body strictly.
 * The read_* functions pick members by name through member(), which records whether a member was
 * absent or had the wrong type, so a reader can accept a missing optional member and still refuse
 * a badly typed one. nullable wraps a reader so that JSON null counts as a present, empty value.
 * The check_* functions validate mode words and the five-digit join code a person types.
 */
#include "pairing/service_protocol.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"

namespace kivo::pairing {

namespace {

// Returned by service_reply_json for a body that does not parse; read_service_reply in the header
// uses the same sentence for a body that parses but is not the record.
constexpr std::string_view incompatible = "O servidor enviou uma resposta incompatível.";
// Returned by exchange_with_service when the sink reports that the body went past
// service_reply_limit.
constexpr std::string_view over_limit = "Resposta do servidor excedeu o limite permitido.";

// Inclusive range: 200 and 299 pass, 199 and 300 do not.
bool is_success(int status) { return status >= 200 && status <= 299; }

// The member's outcome: absent, present with the wanted type, or present with another type.
template <class T>
struct Member {
  // Set as soon as the name is found, even when the reader then refuses the value.
  bool present = false;
  std::optional<T> value;
  // An absent member is readable, and a present one only when the reader accepted it. So a missing
  // optional member passes, while a string where a bool belongs fails.
  bool readable() const { return !present || value.has_value(); }
};

// Read is any callable from a JSON value to std::optional<T>. T is taken from that return type, so
// the Member type follows whichever reader the call site passes.
template <class Read>
auto member(const nlohmann::json& object, std::string_view name, Read read) {
  using T = typename std::invoke_result_t<Read, const nlohmann::json&>::value_type;
  Member<T> out;
  if (const auto* value = base::find_member(object, name)) {
    out.present = true;
    // For a nullable reader T is itself an optional. value then holds an empty inner optional for
    // null and stays empty for a wrong type.
    out.value = read(*value);
  }
  return out;
}

std::optional<std::string> text(const nlohmann::json& v) { return base::json_string(v); }
std::optional<bool> boolean(const nlohmann::json& v) { return base::json_bool(v); }

// A non-negative integer below 2^64: no fraction, no sign, no other type.
std::optional<std::uint64_t> unsigned_integer(const nlohmann::json& v) {
  // The unsigned check comes first so values above the int64 range are still taken.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A signed integer counts only when it is zero or more, so -1 gives nothing. A float such as 3.0
  // fails both tests.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

// A member that may also be null: nothing inside the outer optional when it is null.
template <class Read>
auto nullable(Read read) {
  return [read](const nlohmann::json& v) {
    using T = typename std::invoke_result_t<Read, const nlohmann::json&>::value_type;
    using Out = std::optional<std::optional<T>>;
    // null: the outer optional is set and the inner one is empty, which member() treats as present
    // and readable.
    if (v.is_null()) return Out(std::optional<T>());
    auto value = read(v);
    // Wrong type: the outer optional is empty, so the member is present but unreadable and the
    // whole record is refused.
    if (!value) return Out();
    return Out(std::move(value));
  };
}

// Only a JSON string is taken, wrapped into a Secret. Numbers and other types give nothing.
std::optional<base::Secret> secret_text(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  return base::Secret::from(v.get_ref<const std::string&>());
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  // Tab through carriage return is the range 0x09 to 0x0D. The rest are single code points, plus
  // the 0x2000 to 0x200A range.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

Result<ServiceResponse> exchange_with_service(const core::HttpsClient& client,
                                              const core::HttpRequest& request) {
  // success_only means the sink reads a body only for a 2xx status, and the byte limit is enforced
  // while bytes arrive.
  core::BufferingSink sink(service_reply_limit, core::BufferingSink::Bodies::success_only);
  auto outcome = client.send(request, sink);
  if (!outcome) return error_from_static(transport_error_message(outcome.error()));
  // Checked after a successful send because a usable head can still come with an oversized body.
  // That truncated body is dropped instead of returned.
  if (sink.over_limit) return error_from_static(over_limit);
  return ServiceResponse{outcome->head.status, std::move(sink.body)};
}

// All members are read before anything is decided. The object is then accepted only if every
// optional member is absent or well typed and every required one is present and well typed.
std::optional<RemoteStatus> read_remote_status(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto mode = member(value, "mode", text);
  auto code = member(value, "code", nullable(text));
  auto status = member(value, "status", text);
  auto session_id = member(value, "sessionId", text);
  auto peer_label = member(value, "peerLabel", nullable(text));
  const auto expires_at = member(value, "expiresAt", unsigned_integer);
  const auto usb_transport_ready = member(value, "usbTransportReady", boolean);
  auto vpn = member(value, "vpn", nullable(vpn::read_vpn_config));
  const auto network_ready = member(value, "networkReady", boolean);
  auto remote_secret = member(value, "remoteSecret", nullable(secret_text));

  // mode, code, peerLabel, vpn and remoteSecret may be missing. For all but mode, JSON null is
  // also accepted.
  const bool optional_readable = mode.readable() && code.readable() && peer_label.readable() &&
                                 vpn.readable() && remote_secret.readable();
  // status, sessionId, expiresAt, usbTransportReady and networkReady are required. Their value is
  // empty both when absent and when wrongly typed.
  if (!optional_readable || !status.value || !session_id.value || !expires_at.value ||
      !usb_transport_ready.value || !network_ready.value) {
    return std::nullopt;
  }
  RemoteStatus out;
  // A missing mode becomes default_service_mode(). A present mode is not checked here;
  // session_merge checks it.
  out.mode = mode.value ? std::move(*mode.value) : std::string(default_service_mode());
  // code.value is an optional of an optional. A member sent as null assigns an empty optional,
  // leaving code unset.
  if (code.value) out.code = std::move(*code.value);
  out.status = std::move(*status.value);
  out.session_id = std::move(*session_id.value);
  if (peer_label.value) out.peer_label = std::move(*peer_label.value);
  out.expires_at = *expires_at.value;
  out.usb_transport_ready = *usb_transport_ready.value;
  if (vpn.value) out.vpn = std::move(*vpn.value);
  out.network_ready = *network_ready.value;
  if (remote_secret.value) out.remote_secret = std::move(*remote_secret.value);
  return out;
}

// token is read from the same object that must also read as a RemoteStatus, so it sits beside the
// session members rather than nested under them.
std::optional<Authenticated> read_authenticated(const nlohmann::json& value) {
  auto token = member(value, "token", secret_text);
  if (!token.value) return std::nullopt;
  auto session = read_remote_status(value);
  if (!session) return std::nullopt;
  return Authenticated{std::move(*token.value), std::move(*session)};
}

// Both members are required booleans. A reply of {"ok": false, "usbTransportReady": true} still
// yields a record.
std::optional<Health> read_health(const nlohmann::json& value) {
  const auto ok = member(value, "ok", boolean);
  const auto usb_transport_ready = member(value, "usbTransportReady", boolean);
  if (!ok.value || !usb_transport_ready.value) return std::nullopt;
  return Health{*ok.value, *usb_transport_ready.value};
}

std::optional<Deleted> read_deleted(const nlohmann::json& value) {
  const auto ok = member(value, "ok", boolean);
  // A false ok still yields a record; the caller judges it, as request_end does.
  if (!ok.value) return std::nullopt;
  return Deleted{*ok.value};
}

Result<nlohmann::json> service_reply_json(const ServiceResponse& response) {
  // A non-2xx reply is never parsed. Its body was not read by exchange_with_service anyway.
  if (!is_success(response.status)) return error_from_static(server_status_message(response.status));
  // The strict parser refuses trailing content and repeated member names.
  auto json = base::parse_json_strict(response.body.view());
  if (!json) return error_from_static(incompatible);
  return std::move(*json);
}

// Recurses through arrays and objects. Only string values are wiped, and object keys are not
// touched.
void wipe_json_texts(nlohmann::json& value) {
  if (value.is_string()) {
    base::wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_json_texts(element);
  }
}

// Statuses without a case, including any 5xx other than 503, get the generic sentence.
std::string_view server_status_message(int status) {
  switch (status) {
    case 400: return "Confira o código informado e tente novamente.";
    case 401:
    case 410: return "A sessão expirou. Gere um novo código no técnico.";
    case 404: return "Código não encontrado. Confira o código mostrado no técnico.";
    case 409: return "Esta sessão já está em uso ou não permite essa ação.";
    case 429: return "Muitas tentativas. Aguarde um momento antes de tentar novamente.";
    case 503: return "O servidor está temporariamente indisponível.";
    default: return "O servidor não conseguiu concluir a operação.";
  }
}

// The order decides mixed failures: an error involving both a time-out and a connect fault gets
// the time-out sentence.
std::string_view transport_error_message(const core::TransportError& error) {
  if (error.involves(core::TransportFault::timeout)) {
    return "O servidor demorou a responder. Verifique a internet e tente novamente.";
  }
  if (error.involves(core::TransportFault::connect)) {
    return "Não foi possível abrir uma conexão segura. Verifique a internet e o certificado.";
  }
  return "Falha na comunicação segura com o servidor.";
}

Result<void> check_service_mode(std::string_view mode) {
  // Exact and case-sensitive, so "USB" or " usb" is refused.
  if (mode == "usb" || mode == "remote") return {};
  return error_from_static("Modo de atendimento inválido.");
}

Result<std::string> check_join_code(std::string_view text) {
  // The byte cap is checked before decoding, so an over-long input is refused without being
  // decoded.
  if (text.size() > 64) return error_from_static("Código inválido.");
  constexpr std::string_view five_digits =
      "Informe os 5 números mostrados no aplicativo do técnico.";
  const auto characters = base::decode_utf8(text);
  // Invalid UTF-8 gets the five-digit sentence, not "Código inválido.".
  if (!characters) return error_from_static(five_digits);
  const auto first = std::ranges::find_if_not(*characters, is_white_space);
  // base() of the reverse iterator points one past the last character that is not white space.
  const auto last = std::ranges::find_if_not(characters->rbegin(), characters->rend(), is_white_space).base();
  // Empty or all-white-space input: first ends at the end, last at the beginning, so first >=
  // last.
  if (first >= last) return error_from_static(five_digits);
  std::string code;
  for (auto it = first; it != last; ++it) {
    // Only ASCII digits are allowed. Inner spaces, as in "12 345", and digits of other scripts
    // fail here.
    if (*it < U'0' || *it > U'9') return error_from_static(five_digits);
    code.push_back(static_cast<char>(*it));
  }
  // "  01234 " gives "01234". Leading zeros are kept because the code stays text.
  if (code.size() != 5) return error_from_static(five_digits);
  return code;
}

}  // namespace kivo::pairing

// An account service reply body, read as the sign-in operations read it: strict JSON (null when
// it is not), the error code and message, the technician of a login or validate reply applied to
// a sign-in state, and a pairing ticket.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/account_service.h"
#include "account/auth_state.h"
#include "account/unix_time.h"
#include "base/json.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = base::parse_json_strict(text);
  const nlohmann::json body = parsed ? std::move(*parsed) : nlohmann::json(nullptr);

  (void)account::api_error_code(body);
  (void)account::api_error_message(body);
  (void)account::check_login_reply(account::read_technician(body));

  static account::AuthState state;
  (void)account::apply_auth_reply(state, body, account::unix_now(), account::auth_generation(state));

  if (const auto* ticket = base::find_member(body, "ticket")) {
    if (const auto value = base::json_string(*ticket)) (void)account::is_pairing_ticket(*value);
  }
  return 0;
}

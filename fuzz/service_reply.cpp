// A session service reply body: the strict reader and every record read from it (session,
// authenticated session, health, deletion, the tunnel parameters and their validation, a saved
// machine's credential).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/secret.h"
#include "pairing/service_protocol.h"
#include "saved/store_json.h"
#include "vpn/vpn_config.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const pairing::ServiceResponse response{200, base::Secret::from(body)};

  if (const auto status = pairing::read_service_reply(response, pairing::read_remote_status);
      status && status->vpn) {
    (void)vpn::validate_vpn_config(*status->vpn);
  }
  (void)pairing::read_service_reply(response, pairing::read_authenticated);
  (void)pairing::read_service_reply(response, pairing::read_health);
  (void)pairing::read_service_reply(response, pairing::read_deleted);

  if (auto json = pairing::service_reply_json(response)) {
    (void)saved::credential_from_reply(*json);
    if (const auto* vpn = base::find_member(*json, "vpn")) {
      if (const auto config = vpn::read_vpn_config(*vpn)) (void)vpn::validate_vpn_config(*config);
    }
    pairing::wipe_json_texts(*json);
  }
  return 0;
}

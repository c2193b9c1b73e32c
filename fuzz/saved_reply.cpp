// The saved-machines API's replies: one JSON value read as the service's status of a machine,
// as a presence answer, and as the credential of a grant.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "saved/service_client.h"
#include "saved/store_json.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = base::parse_json_strict(text);
  if (!value) return 0;
  (void)saved::read_server_status(*value);
  (void)saved::read_presence(*value);
  (void)saved::credential_from_reply(*value);
  return 0;
}

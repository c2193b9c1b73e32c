// The tunnels' hub's view of its peers, as `wg show <interface> dump` prints it, read by the local
// session service.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tunnel_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kivo::devservice::parse_hub_dump(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

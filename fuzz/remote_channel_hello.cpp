// What a customer's listener reads first from any connection of its peer: the 69-byte hello,
// checked against the session and the channel kind, and proved as the listener proves it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/secret.h"
#include "remote/channel_handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> hello(data, size);
  for (const auto kind : {kivo::remote::ChannelKind::video, kivo::remote::ChannelKind::control,
                          kivo::remote::ChannelKind::data}) {
    if (kivo::remote::hello_matches(hello, kind, "0123456789abcdef0123456789abcdef")) {
      const kivo::base::Secret credential(32);
      const kivo::remote::ChannelNonce nonce{};
      (void)kivo::remote::channel_proof(credential, kivo::remote::listener_label, hello, nonce);
    }
  }
  return 0;
}

// What a remote session starts from: the approved pairing session's tunnel, id and channel
// credential, and this computer's edition.
#pragma once

#include <string>

#include "base/secret.h"
#include "vpn/ipv4.h"

namespace kivo::remote {

struct RemoteStartParams {
  std::string interface_name;  // the tunnel's name
  std::string session_id;      // 32 lowercase hexadecimal characters
  std::string role;            // "client" or "technician": the edition word
  base::Secret credential;     // 32 bytes, the key of the channel proofs
  vpn::Ipv4Address local_address;
  vpn::Ipv4Address peer_address;
};

}  // namespace kivo::remote

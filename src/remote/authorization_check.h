// The check of a remote session's parameters before anything is opened: the two tunnel ends of
// one session of the product network, a credential, a role, a session id and a tunnel name of
// the expected forms.
#pragma once

#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "remote/remote_start_params.h"
#include "vpn/ipv4.h"

namespace kivo::remote {

inline constexpr std::string_view invalid_authorization_sentence =
    "A autorização do acesso remoto é inválida.";

struct SessionParameters {
  std::string_view interface_name;
  std::string_view session_id;
  std::string_view role;
  const base::Secret& credential;
  vpn::Ipv4Address local_address;
  vpn::Ipv4Address peer_address;
};

// Host parts 1 and 2 of one /30 of 10.78.0.0/16 other than its first; a credential of 32 bytes
// not all zero; "technician" or "client"; 32 lowercase hexadecimal characters; a tunnel name
// starting with "Kivo", at most 80 bytes of letters, digits, '-' and '_'. Nothing is journaled.
Result<void> check_remote_authorization(const SessionParameters& parameters);
Result<void> check_remote_authorization(const RemoteStartParams& params);

}  // namespace kivo::remote

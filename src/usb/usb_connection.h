// The USB scope of an approved usb-mode session: the tunnel interface, the session id and the two
// tunnel addresses. Every USB/IP and firewall step is confined to it and checks it again first.
#pragma once

#include <string>

#include "base/result.h"
#include "vpn/ipv4.h"

namespace kivo::usb {

struct UsbConnection {
  std::string interface;   // the tunnel name
  std::string session_id;  // the service's sessionId
  vpn::Ipv4Address local_ip;
  vpn::Ipv4Address peer_ip;

  bool operator==(const UsbConnection&) const = default;
};

// The two addresses must be one session's pair ("A conexão USB exige o par de IPs da sessão VPN
// aprovada."); the interface at most 32 ASCII letters and digits beginning with "Kivo", the
// session id at least 8 bytes of ASCII letters, digits, '-' and '_' ("Identificador de conexão
// USB inválido.").
Result<void> validate_usb_connection(const UsbConnection& connection);

}  // namespace kivo::usb

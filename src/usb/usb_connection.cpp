/*
 * Checks that a UsbConnection stays within one approved session before any USB step uses it.
 */
#include "usb/usb_connection.h"

#include <algorithm>

#include "base/text.h"

namespace kivo::usb {

namespace {

// Uses plain ASCII ranges independent of the locale, so letters outside ASCII never pass the
// interface check.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<void> validate_usb_connection(const UsbConnection& connection) {
  // The address pair is checked first, so a wrong pair reports its sentence even when the
  // identifiers are also invalid.
  if (!vpn::is_session_pair(connection.local_ip, connection.peer_ip)) {
    return error_from_static("A conexão USB exige o par de IPs da sessão VPN aprovada.");
  }
  const auto& name = connection.interface;
  // "KivoTun1" passes, while "kivoTun1", "Kivo-1" or a 33-character name fail; the prefix also
  // rules out an empty name.
  const bool interface_valid = name.size() <= 32 && name.starts_with("Kivo") &&
                               std::all_of(name.begin(), name.end(), is_ascii_alnum);
  const bool session_valid =
      connection.session_id.size() >= 8 && base::is_token_text(connection.session_id);
  if (!interface_valid || !session_valid) {
    return error_from_static("Identificador de conexão USB inválido.");
  }
  return {};
}

}  // namespace kivo::usb

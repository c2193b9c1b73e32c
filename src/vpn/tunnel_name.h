// The name of a session's tunnel: "Kivo", the edition's letter and up to 16 ASCII letters and
// digits of the session id. The tunnel service, its configuration file and folder and the USB
// firewall scope all carry it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::vpn {

// "KivoC..." for the edition word "client", "KivoT..." for any other; the session id's first 16
// ASCII letters and digits, in order. Fewer than 8 of them: "Identificador de sessão inválido.".
Result<std::string> make_tunnel_name(std::string_view session_id, std::string_view edition);

}  // namespace kivo::vpn

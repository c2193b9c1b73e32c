// The official installation page of the tunnel program, opened in the user's default browser.
#pragma once

#include <string_view>

#include "base/result.h"

namespace kivo::vpn {

inline constexpr std::string_view vpn_install_page_url = "https://www.wireguard.com/install/";

// Asks the system to open the page; "Não foi possível abrir o instalador oficial no
// navegador." when it cannot.
Result<void> open_vpn_install_page();

}  // namespace kivo::vpn

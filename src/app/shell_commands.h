// The shell's own small page commands: the technician's compact sign-in window and back, the
// customer's two window heights, and two pages of the product's web site in the default
// browser. All run on the user-interface thread and answer at once (null on success).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/edition.h"
#include "platform/browser.h"
#include "platform/host.h"

namespace kivo::app {

// enabled: 440 x 640 without a minimum size; otherwise the edition's normal size and minimum.
// Then centred. The first failing step answers "Não foi possível ajustar a janela.".
Result<nlohmann::ordered_json> set_login_mode(platform::Window& window, core::Edition edition,
                                              bool enabled);

// Client's main window only: "compact" (minimum 620 x 480, size 680 x 520) or "expanded"
// (minimum 620 x 520, size 680 x 660). Not centred.
Result<nlohmann::ordered_json> client_window_mode(platform::Window& window, core::Edition edition,
                                                  std::string_view mode);

// "cadastro" or "painel": the site's "/vimbo/<page>" in the default browser.
Result<nlohmann::ordered_json> open_site(platform::Browser& browser, std::string_view page);

}  // namespace kivo::app

/*
 * Opens the fixed install page through the platform's browser, failing alike when no browser is
 * present or when it cannot open.
 */
#include "vpn/install_page.h"

#include "platform/browser.h"
#include "platform/platform.h"

namespace kivo::vpn {

Result<void> open_vpn_install_page() {
  platform::Browser* browser = platform::current().browser;
  if (browser == nullptr || !browser->open_url(vpn_install_page_url)) {
    return error_from_static("Não foi possível abrir o instalador oficial no navegador.");
  }
  return {};
}

}  // namespace kivo::vpn

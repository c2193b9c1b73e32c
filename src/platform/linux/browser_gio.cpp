#include "platform/linux/browser_gio.h"

#include <gio/gio.h>

#include <string>

namespace kivo::platform {

bool GioBrowser::open_url(std::string_view url) {
  const std::string address(url);
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return opened != FALSE;
}

}  // namespace kivo::platform

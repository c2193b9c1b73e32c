/*
 * Builds the environment object the pages read, from the process's COMPUTERNAME, the stored
 * edition and the build's constants.
 */
#include "app/environment.h"

#include <cstdlib>
#include <string>

#include "app/sentences.h"
#include "base/text.h"
#include "core/edition.h"
#include "kivo/build_config.h"

namespace kivo::app {

std::string_view session_service_base_url() {
  std::string_view url = build::session_service_url;
  const auto authority = url.find("://");
  if (authority == std::string_view::npos) return url;
  const auto path = url.find('/', authority + 3);
  return path == std::string_view::npos ? url : url.substr(0, path);
}

nlohmann::ordered_json environment_json(std::optional<std::string_view> computer_name,
                                        std::string_view role) {
  nlohmann::ordered_json environment;
  // A name that is not valid UTF-8 falls back to the default, because nlohmann::json rejects
  // invalid UTF-8 when it serializes.
  environment["computerName"] = computer_name && base::is_valid_utf8(*computer_name)
                                    ? std::string(*computer_name)
                                    : std::string(kDefaultComputerName);
  // The pages were written for the Windows program and branch on this word.
  environment["platform"] = "windows";
  environment["version"] = build::app_version;
  environment["usbEnumeration"] = true;
  environment["redirectionAvailable"] = false;
  environment["role"] = std::string(role);
  environment["serverUrl"] = std::string(session_service_base_url());
  return environment;
}

nlohmann::ordered_json get_environment() {
  const char* name = std::getenv("COMPUTERNAME");
  const auto edition = core::current_edition();
  // An unset variable gives the default name, and an edition not yet stored gives an empty role.
  return environment_json(name != nullptr ? std::optional<std::string_view>(name) : std::nullopt,
                          edition ? core::edition_word(*edition) : std::string_view());
}

}  // namespace kivo::app

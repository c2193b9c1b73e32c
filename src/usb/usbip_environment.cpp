/*
 * Reports whether usbipd-win and USBip each pass their version check, and turns that into the JSON
 * the page and the diagnosis show.
 */
#include "usb/usbip_environment.h"

#include <string>

#include "usb/components.h"

namespace kivo::usb {
namespace {

nlohmann::ordered_json version_of(bool available, UsbComponent component) {
  // The version written is the one the check requires, not one read from the installed tool, and
  // it appears only for an available component.
  if (!available) return nullptr;
  return std::string(required_version(component));
}

}  // namespace

UsbipEnvironment describe_usbip_environment() {
  UsbipEnvironment environment;
  environment.server_available = check_component_version(UsbComponent::server).has_value();
  environment.client_available = check_component_version(UsbComponent::client).has_value();
  return environment;
}

nlohmann::ordered_json usbip_environment_json(const UsbipEnvironment& environment) {
  nlohmann::ordered_json json;
  json["serverAvailable"] = environment.server_available;
  json["clientAvailable"] = environment.client_available;
  json["serverVersion"] = version_of(environment.server_available, UsbComponent::server);
  json["clientVersion"] = version_of(environment.client_available, UsbComponent::client);
  // These fields are constant: nothing is tested per device here, so no compatibility is claimed.
  json["compatibility"] = "unverified";
  json["message"] =
      "Adaptador USB/IP real. A compatibilidade de cada dispositivo e modo depende dos drivers e "
      "exige teste; nenhum dispositivo foi capturado por este diagnóstico.";
  return json;
}

}  // namespace kivo::usb

/*
 * Runs "usbipd state" through the located usbipd-win and turns its JSON into a list of device
 * entries. Parsing is all or nothing: the size limit, the object's shape, each entry's required
 * members, the entry count and then each entry's content are checked in that order, and the first
 * failure rejects the whole state. validate_bus_id and is_guid_text are also called on their own
 * by the sharing code.
 */
#include "usb/usbipd_state.h"

#include <array>

#include "base/json.h"
#include "base/text.h"
#include "usb/components.h"

namespace kivo::usb {
namespace {

const char* const format_sentence =
    "Formato usbipd state incompatível. Esta versão requer usbipd-win 5.3.0.";

// A member that may be absent or null, else must be a text; false for any other type.
bool read_optional_text(const nlohmann::json& object, std::string_view name,
                        std::optional<std::string>& out) {
  // An absent or null member leaves out untouched and succeeds. A member of another type sets out
  // to empty and fails, which rejects the whole entry.
  const nlohmann::json* member = base::find_member(object, name);
  if (member == nullptr || member->is_null()) return true;
  out = base::json_string(*member);
  return out.has_value();
}

std::optional<ServerDevice> read_device(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  ServerDevice device;
  const nlohmann::json* description = base::find_member(value, "Description");
  const nlohmann::json* instance = base::find_member(value, "InstanceId");
  const nlohmann::json* forced = base::find_member(value, "IsForced");
  // Description, InstanceId and IsForced are required and must be a text, a text and a boolean.
  // The other four members are optional.
  if (description == nullptr || instance == nullptr || forced == nullptr) return std::nullopt;
  auto description_text = base::json_string(*description);
  auto instance_text = base::json_string(*instance);
  const auto forced_flag = base::json_bool(*forced);
  if (!description_text || !instance_text || !forced_flag) return std::nullopt;
  device.description = std::move(*description_text);
  device.instance_id = std::move(*instance_text);
  device.forced = *forced_flag;
  if (!read_optional_text(value, "BusId", device.bus_id) ||
      !read_optional_text(value, "ClientIPAddress", device.client_ip) ||
      !read_optional_text(value, "PersistedGuid", device.persisted_guid) ||
      !read_optional_text(value, "StubInstanceId", device.stub_instance_id)) {
    return std::nullopt;
  }
  return device;
}

bool has_control_char(std::string_view text) {
  const auto decoded = base::decode_utf8(text);
  // Text that is not valid UTF-8 counts as holding a control character, so it is rejected as well.
  if (!decoded) return true;
  for (const char32_t c : *decoded) {
    // This covers the C0 controls, DEL and the C1 range.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

Result<void> check_device(const ServerDevice& device) {
  // The 512 limit counts bytes of the UTF-8 text, not characters.
  if (device.instance_id.size() > 512 || has_control_char(device.instance_id)) {
    return error_from_static("Instância do catálogo USB inválida.");
  }
  // A bus id equal to incompatible_hub is accepted as it stands; any other must pass
  // validate_bus_id.
  if (device.bus_id && *device.bus_id != incompatible_hub) {
    if (auto valid = validate_bus_id(*device.bus_id); !valid) return valid;
  }
  if (device.persisted_guid && !is_guid_text(*device.persisted_guid)) {
    return error_from_static("GUID do catálogo USB inválido.");
  }
  return {};
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Result<std::vector<ServerDevice>> read_usbipd_state() {
  const Result<std::filesystem::path> usbipd = check_component_version(UsbComponent::server);
  if (!usbipd) return std::unexpected(usbipd.error());
  const std::array<std::string, 1> arguments{"state"};
  const Result<std::string> output = run_engine_operation(*usbipd, arguments);
  if (!output) return std::unexpected(output.error());
  return parse_usbipd_state(*output);
}

Result<std::vector<ServerDevice>> parse_usbipd_state(std::string_view output) {
  // This is checked before parsing, so output over the limit is never parsed.
  if (output.size() > usbipd_state_limit) {
    return error_from_static("Catálogo USB excedeu o limite permitido.");
  }
  // The strict reader skips a leading byte-order mark and allows only whitespace after the value.
  const auto state = base::parse_json_strict(output);
  if (!state || !state->is_object()) return error_from_static(format_sentence);
  const nlohmann::json* devices = base::find_member(*state, "Devices");
  if (devices == nullptr || !devices->is_array()) return error_from_static(format_sentence);

  std::vector<ServerDevice> read;
  read.reserve(devices->size());
  for (const nlohmann::json& entry : *devices) {
    std::optional<ServerDevice> device = read_device(entry);
    // One malformed entry rejects the whole state with the format sentence.
    if (!device) return error_from_static(format_sentence);
    read.push_back(std::move(*device));
  }
  // The count is checked only after every entry was read, so a malformed entry is reported before
  // an excess count.
  if (read.size() > usbipd_device_limit) {
    return error_from_static("Catálogo USB contém dispositivos demais.");
  }
  for (const ServerDevice& device : read) {
    if (auto valid = check_device(device); !valid) return std::unexpected(valid.error());
  }
  return read;
}

Result<void> validate_bus_id(std::string_view text) {
  const auto part_valid = [](std::string_view part) {
    // Each side of the dash must be 1 to 99 with no leading zero. "1-12" passes, while "01-2" and
    // "100-1" fail. "1-2-3" also fails, because its second part "2-3" holds a dash.
    return !part.empty() && part.size() <= 2 && part.front() != '0' &&
           part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || !part_valid(text.substr(0, dash)) ||
      !part_valid(text.substr(dash + 1))) {
    return error_from_static("Identificador de porta USB inválido.");
  }
  return {};
}

bool is_guid_text(std::string_view text) {
  // The text must be exactly 36 characters, with dashes at 8, 13, 18 and 23 and hex digits of
  // either case everywhere else. A braced form has 38 characters and fails.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

}  // namespace kivo::usb

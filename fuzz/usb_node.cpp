// A USB node's texts as the system reports them: instance id, properties and compatible ids
// (fields separated by NUL bytes) through the inventory's description and the instance-id check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "usb/usb_inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  fields.resize(6);
  kivo::platform::UsbNode node;
  node.instance_id = fields[0];
  node.friendly_name = {fields[1]};
  node.device_description = {fields[2]};
  node.manufacturer = {fields[3]};
  node.class_name = {fields[4]};
  node.compatible_ids = {fields[5]};
  node.ancestor_ids = {fields[0]};
  const kivo::usb::UsbDevice device = kivo::usb::describe_usb_node(node);
  (void)kivo::usb::usb_device_json(device).dump(-1, ' ', false,
                                                nlohmann::ordered_json::error_handler_t::replace);
  (void)kivo::usb::class_policy_warning(device, std::vector<kivo::usb::UsbDevice>{device});
  (void)kivo::usb::parse_instance_id(fields[0]);
  return 0;
}

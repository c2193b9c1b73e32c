// This computer's present USB devices: each node of the system's USB enumerator with its name,
// a category label naming the phone service mode its texts suggest, and whether it is a hub or
// controller or looks like a phone or tablet. Read afresh on every call; nothing is cached. Also
// the class-policy warning of a device about to be shared and the check of an instance id that
// goes into a script.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/usb_nodes.h"

namespace kivo::usb {

struct UsbDevice {
  std::string instance_id;
  std::string name;  // never empty
  std::string manufacturer;
  std::string class_name;
  std::string label;  // the category label ("mode")
  std::vector<std::uint8_t> interface_classes;  // distinct, in order of first appearance
  std::vector<std::string> ancestor_ids;        // nearest first
  std::optional<std::string> vid;               // 4 upper-case hexadecimal digits
  std::optional<std::string> pid;
  bool is_mobile_candidate = false;
  bool is_system = false;  // a hub, a root hub or a host controller

  bool operator==(const UsbDevice&) const = default;
};

// Every present device, mobile candidates first, then by name in byte order (equal names keep
// the enumerator's order); or "Falha ao consultar dispositivos USB (Windows N)." when the
// enumerator cannot be opened, "A enumeração USB falhou (Windows N)." when walking it fails
// (never a partial list). Blocking.
Result<std::vector<UsbDevice>> enumerate_usb_devices();

// One node as a device, before sorting.
UsbDevice describe_usb_node(const platform::UsbNode& node);

// {"id", "name", "manufacturer", "className", "vid", "pid", "mode", "isMobileCandidate",
// "isSystem"} in this order; absent ids are null.
nlohmann::ordered_json usb_device_json(const UsbDevice& device);
nlohmann::ordered_json usb_devices_json(std::span<const UsbDevice> devices);

// The four characters after the first needle ("VID_" or "PID_") of the upper-cased text, when
// there are four and all are hexadecimal digits; later occurrences are not tried.
std::optional<std::string> parse_vid_pid(std::string_view text, std::string_view needle);

// True when the candidate is the device of that id or lies below it (ASCII case ignored).
bool is_device_or_descendant(std::string_view id, const UsbDevice& candidate);

// The warning for sharing the device, from it and every node below it among all: input when a
// class name is HID, keyboard or mouse or an interface class is 3, storage when a class name is
// a disk, volume or USB storage or an interface class is 8.
std::optional<std::string> class_policy_warning(const UsbDevice& device,
                                                std::span<const UsbDevice> all);

// The warning for a device with input and/or storage interfaces; nothing for neither.
std::optional<std::string> share_warning_text(bool input, bool storage);

// Success for an instance id that may sit inside a single-quoted PowerShell literal: UTF-8 of at
// most 512 bytes starting with "USB\VID_" (ASCII case ignored), without control characters,
// double quotes or any character PowerShell reads as a single quote; else
// "Instância USB inválida.".
Result<void> parse_instance_id(std::string_view text);

}  // namespace kivo::usb

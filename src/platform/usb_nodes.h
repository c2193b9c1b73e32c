// The machine's present USB device nodes as the system's USB enumerator describes them: each
// node's instance id, its device properties as lists of texts, and the instance ids of the USB
// nodes above it. The USB area turns them into its device list.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace kivo::platform {

struct UsbNode {
  std::string instance_id;  // "USB\VID_vvvv&PID_pppp\..." as the system reports it
  // Each device property as the texts the system gives (empty when it could not be read).
  std::vector<std::string> friendly_name;
  std::vector<std::string> device_description;
  std::vector<std::string> manufacturer;
  std::vector<std::string> class_name;
  std::vector<std::string> compatible_ids;
  std::vector<std::string> ancestor_ids;  // nearest first, at most usb_node_ancestor_limit

  bool operator==(const UsbNode&) const = default;
};

// Bounds the system's own reads keep: an instance id of more characters leaves its node out; a
// property of more bytes reads as empty.
inline constexpr std::size_t usb_node_id_limit = 32'768;
inline constexpr std::size_t usb_node_property_limit = 65'536;
inline constexpr std::size_t usb_node_ancestor_limit = 16;

enum class UsbNodesStage {
  open,  // the enumerator's device set could not be opened
  walk,  // walking it failed before its end
};

struct UsbNodesError {
  UsbNodesStage stage = UsbNodesStage::open;
  int code = 0;  // the system's error number

  bool operator==(const UsbNodesError&) const = default;
};

class UsbNodes {
 public:
  virtual ~UsbNodes() = default;

  // Every present node in the enumerator's order, or the failure (never a partial list).
  // Blocking; touches no shared state.
  virtual std::expected<std::vector<UsbNode>, UsbNodesError> present_nodes() const = 0;
};

}  // namespace kivo::platform

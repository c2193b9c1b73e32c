/*
 * Describes the local computer's USB device nodes for the sharing page and checks a device before
 * it is shared. enumerate_usb_devices reads the present nodes from the platform, skips unusable
 * ids and turns each node into a UsbDevice with describe_usb_node. It then sorts likely phones and
 * tablets first. The label, system and mobile flags come from lower-cased name and class text and
 * from the vendor id in the instance id. class_policy_warning walks the device and its descendants
 * for input and storage classes. share_warning_text, which the remote catalogue also uses, turns
 * those two flags into a warning.
 */
#include "usb/usb_inventory.h"

#include <algorithm>
#include <array>

#include "base/letter_case.h"
#include "base/text.h"
#include "usb/json_text.h"
#include "platform/platform.h"

namespace kivo::usb {
namespace {

// Rows with fewer than three words leave empty entries, which contains never matches.
struct LabelRow {
  std::array<std::string_view, 3> words;
  std::string_view label;
};

// The first row one of whose words the lower-cased search text holds wins.
constexpr std::array<LabelRow, 6> label_rows{{
    {{"fastboot", "bootloader interface"}, "Possível Fastboot"},
    {{"9008", "qdloader"}, "Possível Qualcomm EDL"},
    {{"preloader", "mediatek usb port"}, "Possível MediaTek"},
    {{"adb"}, "Interface ADB"},
    {{"mtp", "portable", "wpd"}, "MTP / portátil"},
    {{"apple mobile", "iphone"}, "Dispositivo Apple"},
}};
constexpr std::string_view plain_label = "USB";

// Vendors of phones and tablets: a device of theirs is a candidate even without a telling name.
constexpr std::array<std::string_view, 9> mobile_vendors{"04E8", "05AC", "18D1", "0E8D", "05C6",
                                                         "2717", "22D9", "12D1", "2A70"};

constexpr std::array<std::string_view, 3> input_classes{"hidclass", "keyboard", "mouse"};
constexpr std::array<std::string_view, 3> storage_classes{"diskdrive", "volume", "usbstor"};

// An empty word matches nothing; otherwise the empty slots of label_rows would match every text
// and the first row would always win.
bool contains(std::string_view text, std::string_view word) {
  return !word.empty() && text.find(word) != std::string_view::npos;
}

// Only the first value of a property counts, and an absent property gives empty text.
std::string first_text(const std::vector<std::string>& texts) {
  return texts.empty() ? std::string() : texts.front();
}

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// Two characters read as a hexadecimal byte; like the system's number reader, "+" followed by
// one digit is that digit.
std::optional<std::uint8_t> hex_byte(char high, char low) {
  const auto l = hex_value(low);
  if (!l) return std::nullopt;
  // So "+8" and "08" both give 8, while "8+" fails.
  if (high == '+') return static_cast<std::uint8_t>(*l);
  const auto h = hex_value(high);
  if (!h) return std::nullopt;
  return static_cast<std::uint8_t>(*h * 16 + *l);
}

// Finds USB\CLASS_ in each compatible id, ignoring case, and reads the two characters after it;
// "USB\Class_08&SubClass_06" gives 8. Ids too short for two characters are skipped, and repeated
// codes are kept once, in first-seen order.
std::vector<std::uint8_t> interface_classes_of(const std::vector<std::string>& compatible_ids) {
  constexpr std::string_view marker = "USB\\CLASS_";
  std::vector<std::uint8_t> codes;
  for (const std::string& id : compatible_ids) {
    const std::string upper = base::ascii_upper(id);
    const std::size_t at = upper.find(marker);
    if (at == std::string::npos || upper.size() < at + marker.size() + 2) continue;
    const auto code = hex_byte(upper[at + marker.size()], upper[at + marker.size() + 1]);
    if (code && std::ranges::find(codes, *code) == codes.end()) codes.push_back(*code);
  }
  return codes;
}

// Returns the label of the first matching row in table order, so a text holding both "adb" and
// "mtp" is labelled "Interface ADB"; with no match the label is plain_label.
std::string_view label_of(std::string_view search) {
  for (const LabelRow& row : label_rows) {
    if (std::ranges::any_of(row.words, [&](std::string_view w) { return contains(search, w); })) {
      return row.label;
    }
  }
  return plain_label;
}

// Covers NUL and the other C0 codes, DEL and the C1 range.
bool is_c1_or_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

UsbDevice describe_usb_node(const platform::UsbNode& node) {
  UsbDevice device;
  device.instance_id = node.instance_id;
  const std::string friendly = first_text(node.friendly_name);
  const std::string description = first_text(node.device_description);
  // Falls back from the friendly name to the device description to a fixed name; empty first
  // values count as absent.
  device.name = !friendly.empty()      ? friendly
                : !description.empty() ? description
                                       : std::string("Dispositivo USB");
  device.manufacturer = first_text(node.manufacturer);
  device.class_name = first_text(node.class_name);
  device.vid = parse_vid_pid(device.instance_id, "VID_");
  device.pid = parse_vid_pid(device.instance_id, "PID_");

  // The search text joins name and class with a space and is lower-cased, so words from either
  // part can match.
  const std::string search = base::lower_case(device.name + " " + device.class_name);
  // Any mention of hub, root or host controller marks the node as system; a system node can still
  // become a candidate through its label.
  device.is_system =
      contains(search, "hub") || contains(search, "root") || contains(search, "host controller");
  device.label = std::string(label_of(search));
  // A non-plain label alone makes a node a candidate. The vendor list applies only to non-system
  // nodes with a parsed vid.
  device.is_mobile_candidate =
      device.label != plain_label ||
      (!device.is_system && device.vid &&
       std::ranges::find(mobile_vendors, *device.vid) != mobile_vendors.end());
  device.interface_classes = interface_classes_of(node.compatible_ids);
  // Ancestor ids are cut to the platform's limit, keeping the first ones.
  device.ancestor_ids.assign(
      node.ancestor_ids.begin(),
      node.ancestor_ids.begin() +
          static_cast<std::ptrdiff_t>(
              std::min(node.ancestor_ids.size(), platform::usb_node_ancestor_limit)));
  return device;
}

Result<std::vector<UsbDevice>> enumerate_usb_devices() {
  const platform::UsbNodes* source = platform::current().usb_nodes;
  // A missing source is reported as code 0 with the open-stage sentence.
  if (source == nullptr) return error_from_static("Falha ao consultar dispositivos USB (Windows 0).");
  const auto nodes = source->present_nodes();
  if (!nodes) {
    const std::string code = std::to_string(nodes.error().code);
    // A failure at the open stage and a later failure get different sentences, both carrying the
    // Windows code.
    if (nodes.error().stage == platform::UsbNodesStage::open) {
      return error_from("Falha ao consultar dispositivos USB (Windows " + code + ").");
    }
    return error_from("A enumeração USB falhou (Windows " + code + ").");
  }
  std::vector<UsbDevice> devices;
  devices.reserve(nodes->size());
  for (const platform::UsbNode& node : *nodes) {
    // Nodes with an empty id, or an id longer than the platform limit in UTF-8 length, are left
    // out rather than failing the whole list.
    if (node.instance_id.empty() ||
        base::utf8_length(node.instance_id) > platform::usb_node_id_limit) {
      continue;
    }
    devices.push_back(describe_usb_node(node));
  }
  // Stable sort: candidates first, then names in byte order, with equal names keeping enumeration
  // order.
  std::ranges::stable_sort(devices, [](const UsbDevice& a, const UsbDevice& b) {
    if (a.is_mobile_candidate != b.is_mobile_candidate) return a.is_mobile_candidate;
    return a.name < b.name;
  });
  return devices;
}

nlohmann::ordered_json usb_device_json(const UsbDevice& device) {
  nlohmann::ordered_json json;
  json["id"] = device.instance_id;
  json["name"] = device.name;
  json["manufacturer"] = device.manufacturer;
  json["className"] = device.class_name;
  json["vid"] = optional_json_text(device.vid);
  json["pid"] = optional_json_text(device.pid);
  // The label is published under the key mode.
  json["mode"] = device.label;
  json["isMobileCandidate"] = device.is_mobile_candidate;
  json["isSystem"] = device.is_system;
  return json;
}

nlohmann::ordered_json usb_devices_json(std::span<const UsbDevice> devices) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const UsbDevice& device : devices) list.push_back(usb_device_json(device));
  return list;
}

std::optional<std::string> parse_vid_pid(std::string_view text, std::string_view needle) {
  const std::string upper = base::ascii_upper(text);
  const std::size_t at = upper.find(needle);
  // Needs four characters after the needle, all hex, and returns them upper-case;
  // "USB\VID_1a2b&PID_3c4d" with VID_ gives "1A2B".
  if (at == std::string::npos || upper.size() < at + needle.size() + 4) return std::nullopt;
  const std::string digits = upper.substr(at + needle.size(), 4);
  if (!std::ranges::all_of(digits, [](char c) { return hex_value(c).has_value(); })) {
    return std::nullopt;
  }
  return digits;
}

// Compares, ignoring ASCII case, with the candidate itself and each stored ancestor. A node
// therefore counts as a descendant only through its truncated ancestor list.
bool is_device_or_descendant(std::string_view id, const UsbDevice& candidate) {
  return base::equals_ignoring_ascii_case(candidate.instance_id, id) ||
         std::ranges::any_of(candidate.ancestor_ids, [id](const std::string& ancestor) {
           return base::equals_ignoring_ascii_case(ancestor, id);
         });
}

std::optional<std::string> class_policy_warning(const UsbDevice& device,
                                                std::span<const UsbDevice> all) {
  bool input = false;
  bool storage = false;
  // Scans every node in the list that is the device or below it, so the warning also covers child
  // interfaces listed as separate nodes.
  for (const UsbDevice& node : all) {
    if (!is_device_or_descendant(device.instance_id, node)) continue;
    // Class names are lower-cased and compared whole, so "HIDClass" matches but a longer name that
    // contains it does not.
    const std::string class_name = base::ascii_lower(node.class_name);
    const auto has_class = [&](std::uint8_t code) {
      return std::ranges::find(node.interface_classes, code) != node.interface_classes.end();
    };
    input = input || std::ranges::find(input_classes, class_name) != input_classes.end() ||
            has_class(3);
    storage = storage || std::ranges::find(storage_classes, class_name) != storage_classes.end() ||
              has_class(8);
  }
  return share_warning_text(input, storage);
}

// Both flags give the combined sentence, each flag alone gives its own, and neither gives no
// warning.
std::optional<std::string> share_warning_text(bool input, bool storage) {
  if (input && storage) {
    return "O compartilhamento interrompe o uso local das interfaces de entrada e "
           "armazenamento. Feche os arquivos e ejete os volumes com segurança antes de continuar; "
           "mantenha outra forma de controlar o computador.";
  }
  if (storage) {
    return "O compartilhamento interrompe o acesso local a este armazenamento. Feche os arquivos "
           "e ejete os volumes com segurança antes de continuar.";
  }
  if (input) {
    return "O compartilhamento interrompe o uso local deste dispositivo de entrada. Se for "
           "teclado ou mouse, mantenha outra forma de controlar o computador.";
  }
  return std::nullopt;
}

Result<void> parse_instance_id(std::string_view text) {
  const auto invalid = [] { return error_from_static("Instância USB inválida."); };
  // Length and the case-insensitive USB\VID_ prefix are checked on the raw bytes, before decoding.
  if (text.size() > 512 || !base::ascii_upper(text).starts_with("USB\\VID_")) return invalid();
  const auto decoded = base::decode_utf8(text);
  if (!decoded) return invalid();
  // Rejects control characters and every character PowerShell treats as a quote, so the id cannot
  // close a quoted literal.
  for (const char32_t c : *decoded) {
    // U+2018 to U+201B are quotes to PowerShell too.
    if (is_c1_or_control(c) || c == U'"' || c == U'\'' || (c >= 0x2018 && c <= 0x201B)) {
      return invalid();
    }
  }
  return {};
}

}  // namespace kivo::usb

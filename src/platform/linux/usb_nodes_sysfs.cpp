/*
 * Lists the USB nodes found under <root>/bus/usb/devices by reading sysfs attribute files.
 * present_nodes takes the sorted entry names and resolves each one to its canonical folder. It
 * then has describe_entry build a node from that folder's files; an interface takes its ids and
 * manufacturer from the device folder that contains it. Entries that cannot be resolved or
 * identified are dropped. A second pass walks each resolved path upward and collects the instance
 * ids of kept nodes found above it, so every node must be described before any ancestor lookup.
 */
#include "platform/linux/usb_nodes_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/letter_case.h"
#include "base/text.h"
#include "platform/unique_fd.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// The value of one attribute file without its line end, as UTF-8; nothing when it cannot be
// read or is larger than a property may be.
std::optional<std::string> read_value(const fs::path& file) {
  // O_CLOEXEC keeps the descriptor out of any program started by exec while it is open.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than turning the value into nothing.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    // The check runs after every chunk, so an oversized file is dropped once it passes the limit,
    // holding at most one buffer beyond it.
    if (content.size() > usb_node_property_limit) return std::nullopt;
  }
  // Only one line end is removed: "abc\n\n" becomes "abc\n".
  if (content.ends_with('\n')) content.pop_back();
  return base::utf8_lossy(content);
}

// The texts of one property: the value when it is there, else none.
std::vector<std::string> property(const fs::path& file) {
  std::optional<std::string> value = read_value(file);
  // An unreadable file and an empty value both give an empty list, so callers cannot tell them
  // apart.
  if (!value || value->empty()) return {};
  return {std::move(*value)};
}

bool is_root_hub(std::string_view name) {
  // "usb1" and "usb12" are root hubs; "usb", "usbx" and "1-1" are not.
  return name.size() > 3 && name.starts_with("usb") &&
         name.substr(3).find_first_not_of("0123456789") == std::string_view::npos;
}

// Interface entries carry a colon, as in "1-1:1.0"; no other entry kind is expected to.
bool is_interface(std::string_view name) { return name.find(':') != std::string_view::npos; }

// The class triple of a device ("bDevice...") or an interface ("bInterface...").
struct ClassTriple {
  std::string code;
  std::string subclass;
  std::string protocol;
};

// All three files must be readable, or the node gets no compatible id and the class "USB". With
// prefix "bInterface" the files are bInterfaceClass, bInterfaceSubClass and bInterfaceProtocol.
std::optional<ClassTriple> class_triple(const fs::path& folder, std::string_view prefix) {
  const std::string base(prefix);
  auto code = read_value(folder / (base + "Class"));
  auto subclass = read_value(folder / (base + "SubClass"));
  auto protocol = read_value(folder / (base + "Protocol"));
  if (!code || !subclass || !protocol) return std::nullopt;
  return ClassTriple{std::move(*code), std::move(*subclass), std::move(*protocol)};
}

// The vendor and product ids of a device folder, upper case: "VID_vvvv&PID_pppp".
std::optional<std::string> device_ids(const fs::path& device) {
  const auto vendor = read_value(device / "idVendor");
  const auto product = read_value(device / "idProduct");
  if (!vendor || !product) return std::nullopt;
  // idVendor "046d" and idProduct "c52b" give "VID_046D&PID_C52B".
  return "VID_" + base::ascii_upper(*vendor) + "&PID_" + base::ascii_upper(*product);
}

struct Entry {
  std::string name;
  fs::path resolved;
  UsbNode node;
};

// The node of one entry without its ancestors; nothing when its identity cannot be read.
std::optional<UsbNode> describe_entry(const std::string& name, const fs::path& resolved) {
  UsbNode node;
  const bool interface = is_interface(name);
  // An interface folder lies inside its device's folder, so the parent holds idVendor, idProduct
  // and manufacturer.
  const fs::path device = interface ? resolved.parent_path() : resolved;
  const auto ids = device_ids(device);
  if (!ids) return std::nullopt;

  std::optional<ClassTriple> triple;
  if (interface) {
    const auto number = read_value(resolved / "bInterfaceNumber");
    if (!number) return std::nullopt;
    // With bInterfaceNumber "01" on entry "1-1:1.1", this gives
    // "USB\VID_046D&PID_C52B&MI_01\1-1:1.1".
    node.instance_id = "USB\\" + *ids + "&MI_" + base::ascii_upper(*number) + "\\" + name;
    node.friendly_name = property(resolved / "interface");
    triple = class_triple(resolved, "bInterface");
  } else {
    const auto serial = read_value(resolved / "serial");
    // A missing or empty serial falls back to the entry name, as in "USB\VID_046D&PID_C52B\1-1".
    node.instance_id = "USB\\" + *ids + "\\" + (serial && !serial->empty() ? *serial : name);
    node.friendly_name = property(resolved / "product");
    triple = class_triple(resolved, "bDevice");
  }
  // The length is counted with base::utf8_length; an id over the limit drops the whole node rather
  // than being cut.
  if (base::utf8_length(node.instance_id) > usb_node_id_limit) return std::nullopt;

  node.manufacturer = property(device / "manufacturer");
  if (is_root_hub(name)) {
    node.device_description = {"USB Root Hub"};
  } else if (triple && triple->code == "09") {
    node.device_description = {"Generic USB Hub"};
  }
  // The raw class text is compared, so only the exact string "03" selects HIDClass.
  node.class_name = {triple && triple->code == "03" ? "HIDClass" : "USB"};
  if (triple) {
    node.compatible_ids = {"USB\\Class_" + triple->code + "&SubClass_" + triple->subclass +
                           "&Prot_" + triple->protocol};
  }
  return node;
}

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// The names of the folder's entries, or the failure of opening or reading it. A missing folder
// has no entries.
std::expected<std::vector<std::string>, UsbNodesError> entry_names(const fs::path& folder) {
  // The deleter closes the directory on every return, including a failure partway through the
  // walk.
  const std::unique_ptr<DIR, CloseDirectory> directory(::opendir(folder.c_str()));
  if (!directory) {
    // Only ENOENT counts as no USB bus; any other open failure, such as EACCES, is reported.
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::unexpected(UsbNodesError{UsbNodesStage::open, errno});
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns nullptr both at the end and on failure, so errno, cleared first, is the only
    // way to tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(UsbNodesError{UsbNodesStage::walk, errno});
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Sorting makes the output independent of directory order; it is byte order, so "1-10" comes
  // before "1-2".
  std::ranges::sort(names);
  return names;
}

}  // namespace

SysfsUsbNodes::SysfsUsbNodes(fs::path sysfs_root) : root_(std::move(sysfs_root)) {}

std::expected<std::vector<UsbNode>, UsbNodesError> SysfsUsbNodes::present_nodes() const {
  const fs::path folder = root_ / "bus" / "usb" / "devices";
  auto names = entry_names(folder);
  if (!names) return std::unexpected(names.error());

  std::vector<Entry> entries;
  std::map<fs::path, std::string> id_by_folder;
  for (const std::string& name : *names) {
    std::error_code failed;
    // canonical follows the devices folder's symlinks into the device tree, whose parent folders
    // are the devices above; a failure skips only this entry.
    const fs::path resolved = fs::canonical(folder / name, failed);
    if (failed) continue;
    std::optional<UsbNode> node = describe_entry(name, resolved);
    if (!node) continue;
    // emplace keeps the first id when two entries resolve to the same folder.
    id_by_folder.emplace(resolved, node->instance_id);
    entries.push_back({name, resolved, std::move(*node)});
  }

  std::vector<UsbNode> nodes;
  nodes.reserve(entries.size());
  for (Entry& entry : entries) {
    // The walk stops at the root, where has_relative_path is false, or once the ancestor limit is
    // reached; walking upward yields the nearest ancestor first.
    for (fs::path above = entry.resolved.parent_path();
         above.has_relative_path() &&
         entry.node.ancestor_ids.size() < usb_node_ancestor_limit;
         above = above.parent_path()) {
      // Folders that are not described nodes, such as the controller above a root hub, are passed
      // over; an interface's first ancestor is its own device.
      if (const auto found = id_by_folder.find(above); found != id_by_folder.end()) {
        entry.node.ancestor_ids.push_back(found->second);
      }
    }
    nodes.push_back(std::move(entry.node));
  }
  return nodes;
}

}  // namespace kivo::platform

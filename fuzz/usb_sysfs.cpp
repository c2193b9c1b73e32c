// The sysfs reader that builds this computer's USB nodes, over a tree the input describes and the
// target writes into a folder of its own for each input. The input is lines:
//   /a/b/c           a node folder devices/a/b/c, linked from bus/usb/devices/c
//   name=value       an attribute file of the last node: the value and a line end, as the kernel
//                    writes it ("\n" in the value stands for a line end of its own)
//   name:value       the same without the added line end
//   name*N=value     the value N times over and a line end (a file past the property limit)
//   @name>a/b        a link bus/usb/devices/name to devices/a/b, which may not exist
// Names and path parts are kept to letters, digits and ":._-" so that the tree stays inside its
// folder. Every node read must keep the reader's bounds, and goes on through the inventory's
// description as the device list does.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "platform/linux/usb_nodes_sysfs.h"
#include "usb/usb_inventory.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNodes = 32;
constexpr std::size_t kMaxDepth = 24;  // deeper than the ancestor bound
constexpr std::size_t kMaxRepeatedBytes = 70'000;

bool is_safe_part(std::string_view part) {
  if (part.empty() || part.size() > 64 || part == "." || part == "..") return false;
  for (const char c : part) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == ':' || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// "a/b/c" as a relative path of safe parts; nothing otherwise.
std::optional<fs::path> safe_path(std::string_view text) {
  fs::path path;
  std::size_t depth = 0;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (!is_safe_part(part) || ++depth > kMaxDepth) return std::nullopt;
    path /= part;
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
  }
  if (depth == 0) return std::nullopt;
  return path;
}

std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

void write_text(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// One attribute line of the current node: name, then '=' ':' or '*N='.
void write_attribute(const fs::path& folder, std::string_view line) {
  const std::size_t mark = line.find_first_of("=:*");
  if (mark == std::string_view::npos) return;
  const std::string_view name = line.substr(0, mark);
  if (!is_safe_part(name)) return;
  std::string_view rest = line.substr(mark + 1);
  std::size_t times = 1;
  bool line_end = line[mark] != ':';
  if (line[mark] == '*') {
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals > 6) return;
    times = 0;
    for (const char c : rest.substr(0, equals)) {
      if (c < '0' || c > '9') return;
      times = times * 10 + static_cast<std::size_t>(c - '0');
    }
    rest = rest.substr(equals + 1);
  }
  const std::string value = unescape(rest);
  if (times > 1 && value.size() * times > kMaxRepeatedBytes) return;
  std::string content;
  for (std::size_t i = 0; i < times; ++i) content += value;
  if (line_end) content.push_back('\n');
  write_text(folder / fs::path(name), content);
}

// The tree of the input under root/devices and root/bus/usb/devices.
void write_tree(const fs::path& root, std::string_view text) {
  const fs::path devices = root / "devices";
  const fs::path links = root / "bus" / "usb" / "devices";
  std::error_code failed;
  fs::create_directories(links, failed);
  fs::create_directories(devices, failed);
  std::optional<fs::path> node;
  std::size_t nodes = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with('/') || line.starts_with('@')) {
      node.reset();
      if (++nodes > kMaxNodes) return;
      fs::path name;
      std::optional<fs::path> target;
      if (line.starts_with('/')) {
        target = safe_path(line.substr(1));
        if (!target) continue;
        fs::create_directories(devices / *target, failed);
        if (failed || !fs::is_directory(devices / *target, failed)) continue;
        node = devices / *target;
        name = target->filename();
      } else {
        const std::size_t arrow = line.find('>');
        if (arrow == std::string_view::npos) continue;
        const std::string_view link = line.substr(1, arrow - 1);
        target = safe_path(line.substr(arrow + 1));
        if (!target || !is_safe_part(link)) continue;
        name = link;
      }
      fs::create_symlink(fs::path("../../../devices") / *target, links / name, failed);
    } else if (node) {
      write_attribute(*node, line);
    }
  }
}

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kivo-fuzz-sysfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  const fs::path root = folder.path / "sys";
  std::error_code failed;
  fs::remove_all(root, failed);
  if (failed) std::abort();
  write_tree(root, std::string_view(reinterpret_cast<const char*>(data), size));

  const auto nodes = kivo::platform::SysfsUsbNodes(root).present_nodes();
  if (!nodes) return 0;
  for (const auto& node : *nodes) {
    if (kivo::base::utf8_length(node.instance_id) > kivo::platform::usb_node_id_limit ||
        node.ancestor_ids.size() > kivo::platform::usb_node_ancestor_limit) {
      std::abort();
    }
    const auto device = kivo::usb::describe_usb_node(node);
    (void)kivo::usb::usb_device_json(device).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return 0;
}

// A sysfs tree of USB nodes under a test's folder, as the Linux USB node reader reads it:
// device folders under devices/ holding their attribute files (each ended by a line feed, as the
// kernel writes them), and one link per node in bus/usb/devices.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace kivo::test_support {

class FakeUsbSysfs {
 public:
  // root: the folder that stands for /sys; made when missing.
  explicit FakeUsbSysfs(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // A node folder devices/<relative> with the attributes, linked from bus/usb/devices by its
  // last path component.
  void add_node(const std::filesystem::path& relative,
                const std::map<std::string, std::string>& attributes);

  // A root hub usb1 (with its hub interface 1-0:1.0), a hub 1-1 below it, and below that a
  // composite phone 1-1.2 (vendor 18D1, serial "AB'12") with an ADB interface 1-1.2:1.0, a
  // storage interface 1-1.2:1.1 and a HID interface 1-1.2:1.2.
  void add_sample_tree();

 private:
  std::filesystem::path root_;
};

}  // namespace kivo::test_support

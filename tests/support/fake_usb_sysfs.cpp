/*
 * Writes a fake sysfs tree on disk. Each node becomes a folder under devices/ with one attribute
 * file per entry. It also gets a relative symlink in bus/usb/devices named by the node's last path
 * component. add_sample_tree builds a small chain of a root hub, a hub and a composite device
 * through add_node alone.
 */
#include "support/fake_usb_sysfs.h"

#include <fstream>
#include <stdexcept>

namespace kivo::test_support {
namespace fs = std::filesystem;

FakeUsbSysfs::FakeUsbSysfs(fs::path root) : root_(std::move(root)) {
  // Only the link folder is made here; devices/ and each node's folders come from add_node's
  // create_directories.
  fs::create_directories(root_ / "bus" / "usb" / "devices");
}

void FakeUsbSysfs::add_node(const fs::path& relative,
                            const std::map<std::string, std::string>& attributes) {
  const fs::path folder = root_ / "devices" / relative;
  fs::create_directories(folder);
  for (const auto& [name, value] : attributes) {
    // trunc lets a value written again replace the old one rather than append to it.
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << value << '\n';
    // The stream is checked only after writing, so a file that cannot be opened and one that
    // cannot be written both throw here.
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
  }
  // Link names must be unique across the tree: create_symlink throws filesystem_error when
  // bus/usb/devices/<last component> exists. The target is relative, e.g.
  // ../../../devices/pci0000:00/0000:00:14.0/usb1 for usb1, so links still resolve if the whole
  // root is moved.
  fs::create_symlink(fs::relative(folder, root_ / "bus" / "usb" / "devices"),
                     root_ / "bus" / "usb" / "devices" / relative.filename());
}

void FakeUsbSysfs::add_sample_tree() {
  // The controller folders get no attributes and no link of their own; create_directories makes
  // them when usb1 is added.
  const fs::path controller = "pci0000:00/0000:00:14.0";
  const fs::path root_hub = controller / "usb1";
  add_node(root_hub, {{"idVendor", "1d6b"},
                      {"idProduct", "0002"},
                      {"serial", "0000:00:14.0"},
                      {"product", "xHCI Host Controller"},
                      {"manufacturer", "Linux 6.1.0 xhci-hcd"},
                      {"bDeviceClass", "09"},
                      {"bDeviceSubClass", "00"},
                      {"bDeviceProtocol", "01"}});
  add_node(root_hub / "1-0:1.0", {{"bInterfaceNumber", "00"},
                                  {"bInterfaceClass", "09"},
                                  {"bInterfaceSubClass", "00"},
                                  {"bInterfaceProtocol", "00"}});
  const fs::path hub = root_hub / "1-1";
  add_node(hub, {{"idVendor", "05e3"},
                 {"idProduct", "0610"},
                 {"product", "USB2.0 Hub"},
                 {"manufacturer", "GenesysLogic"},
                 {"bDeviceClass", "09"},
                 {"bDeviceSubClass", "00"},
                 {"bDeviceProtocol", "02"}});
  const fs::path phone = hub / "1-1.2";
  add_node(phone, {{"idVendor", "18d1"},
                   {"idProduct", "4ee7"},
                   {"serial", "AB'12"},
                   {"product", "Pixel 7"},
                   {"manufacturer", "Google"},
                   {"bDeviceClass", "00"},
                   {"bDeviceSubClass", "00"},
                   {"bDeviceProtocol", "00"}});
  add_node(phone / "1-1.2:1.0", {{"bInterfaceNumber", "00"},
                                 {"bInterfaceClass", "ff"},
                                 {"bInterfaceSubClass", "42"},
                                 {"bInterfaceProtocol", "01"},
                                 {"interface", "ADB Interface"}});
  add_node(phone / "1-1.2:1.1", {{"bInterfaceNumber", "01"},
                                 {"bInterfaceClass", "08"},
                                 {"bInterfaceSubClass", "06"},
                                 {"bInterfaceProtocol", "50"}});
  add_node(phone / "1-1.2:1.2", {{"bInterfaceNumber", "0a"},
                                 {"bInterfaceClass", "03"},
                                 {"bInterfaceSubClass", "00"},
                                 {"bInterfaceProtocol", "00"}});
}

}  // namespace kivo::test_support

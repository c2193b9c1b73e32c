// USB nodes from sysfs (<root>/bus/usb/devices, /sys in the program). Every entry of that folder,
// in name order, is a node: root hubs "usbN", devices "B-P[.P...]", interfaces "...:C.I".
//
// Instance ids: "USB\VID_vvvv&PID_pppp\" followed by the device's serial, else its entry name;
// an interface "USB\VID_vvvv&PID_pppp&MI_ii\" followed by its entry name, with the ids of its
// device (hexadecimal in upper case). FRIENDLYNAME is "product" (interfaces: "interface");
// DEVICEDESC "USB Root Hub" for a root hub and "Generic USB Hub" for class 09, else nothing; MFG
// "manufacturer" (interfaces: their device's); CLASS "HIDClass" for class 03, else "USB";
// COMPATIBLEIDS "USB\Class_cc&SubClass_ss&Prot_pp" of the node's class triple; the ancestors
// are the USB nodes above it in its resolved path, nearest first.
//
// Values lose their line end; a file larger than a property may be reads as nothing. No
// bus/usb/devices folder means no USB bus: no nodes. Any other failure to open the folder, or to
// read it, is the failure with its errno.
#pragma once

#include <filesystem>

#include "platform/usb_nodes.h"

namespace kivo::platform {

class SysfsUsbNodes final : public UsbNodes {
 public:
  explicit SysfsUsbNodes(std::filesystem::path sysfs_root = "/sys");

  std::expected<std::vector<UsbNode>, UsbNodesError> present_nodes() const override;

 private:
  std::filesystem::path root_;
};

}  // namespace kivo::platform

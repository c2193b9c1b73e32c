// The Linux reading of USB nodes from a sysfs tree.
#include "platform/linux/usb_nodes_sysfs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_usb_sysfs.h"
#include "support/temp_platform.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// Instance ids of the sample tree; the phone's serial keeps its apostrophe in the id.
const std::string root_hub_id = "USB\\VID_1D6B&PID_0002\\0000:00:14.0";
const std::string hub_id = "USB\\VID_05E3&PID_0610\\1-1";
const std::string phone_id = "USB\\VID_18D1&PID_4EE7\\AB'12";

// Nodes come back sorted by sysfs entry name, so interfaces such as 1-0:1.0 come before the usb1
// root hub. Ancestors run from the nearest parent up to the root hub, which has none.
TEST(SysfsUsbNodes, ReadsEveryNodeInNameOrder) {
  test_support::TempPlatform platform;
  test_support::FakeUsbSysfs sysfs(platform.root() / "sys");
  sysfs.add_sample_tree();

  const auto nodes = SysfsUsbNodes(sysfs.root()).present_nodes();
  ASSERT_TRUE(nodes);
  const std::vector<UsbNode> expected = {
      {"USB\\VID_1D6B&PID_0002&MI_00\\1-0:1.0", {}, {"Generic USB Hub"}, {"Linux 6.1.0 xhci-hcd"},
       {"USB"}, {"USB\\Class_09&SubClass_00&Prot_00"}, {root_hub_id}},
      {hub_id, {"USB2.0 Hub"}, {"Generic USB Hub"}, {"GenesysLogic"}, {"USB"},
       {"USB\\Class_09&SubClass_00&Prot_02"}, {root_hub_id}},
      {phone_id, {"Pixel 7"}, {}, {"Google"}, {"USB"}, {"USB\\Class_00&SubClass_00&Prot_00"},
       {hub_id, root_hub_id}},
      {"USB\\VID_18D1&PID_4EE7&MI_00\\1-1.2:1.0", {"ADB Interface"}, {}, {"Google"}, {"USB"},
       {"USB\\Class_ff&SubClass_42&Prot_01"}, {phone_id, hub_id, root_hub_id}},
      {"USB\\VID_18D1&PID_4EE7&MI_01\\1-1.2:1.1", {}, {}, {"Google"}, {"USB"},
       {"USB\\Class_08&SubClass_06&Prot_50"}, {phone_id, hub_id, root_hub_id}},
      {"USB\\VID_18D1&PID_4EE7&MI_0A\\1-1.2:1.2", {}, {}, {"Google"}, {"HIDClass"},
       {"USB\\Class_03&SubClass_00&Prot_00"}, {phone_id, hub_id, root_hub_id}},
      {root_hub_id, {"xHCI Host Controller"}, {"USB Root Hub"}, {"Linux 6.1.0 xhci-hcd"}, {"USB"},
       {"USB\\Class_09&SubClass_00&Prot_01"}, {}},
  };
  // Sizes are compared first, so an extra or missing node fails before the per-index comparisons.
  ASSERT_EQ(nodes->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*nodes)[i], expected[i]) << i;
}

TEST(SysfsUsbNodes, BoundsAndUnreadableNodes) {
  test_support::TempPlatform platform;
  test_support::FakeUsbSysfs sysfs(platform.root() / "sys");
  // A product name larger than a property may be reads as nothing; the serial is empty, so the
  // entry name stands in; a device without ids is left out; only one line end is dropped.
  sysfs.add_node("usb2/2-1", {{"idVendor", "04e8"},
                              {"idProduct", "6860"},
                              {"serial", ""},
                              {"product", std::string(65'536, 'x')},
                              {"manufacturer", "Samsung\n"},
                              {"bDeviceClass", "00"},
                              {"bDeviceSubClass", "00"},
                              {"bDeviceProtocol", "00"}});
  sysfs.add_node("usb2/2-2", {{"product", "Sem ids"}});
  // A link to a missing device is skipped without failing the read.
  fs::create_symlink("../../../devices/nowhere", sysfs.root() / "bus/usb/devices/2-3");

  const auto nodes = SysfsUsbNodes(sysfs.root()).present_nodes();
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 1U);
  // The vendor and product ids are upper-cased in the instance id.
  EXPECT_EQ((*nodes)[0].instance_id, "USB\\VID_04E8&PID_6860\\2-1");
  EXPECT_TRUE((*nodes)[0].friendly_name.empty());
  EXPECT_EQ((*nodes)[0].manufacturer, std::vector<std::string>{"Samsung\n"});
  // With no usb2 root node present, the device has no ancestors.
  EXPECT_TRUE((*nodes)[0].ancestor_ids.empty());
}

TEST(SysfsUsbNodes, MissingBusIsNoDeviceAndOtherFailuresCarryTheErrno) {
  test_support::TempPlatform platform;
  // A missing bus directory is not an error; the result is an empty list.
  EXPECT_EQ(SysfsUsbNodes(platform.root() / "none").present_nodes(),
            (std::expected<std::vector<UsbNode>, UsbNodesError>(std::vector<UsbNode>{})));

  fs::create_directories(platform.root() / "sys/bus/usb");
  // A file where the devices folder should be makes the read fail at the open stage, carrying
  // ENOTDIR.
  std::ofstream(platform.root() / "sys/bus/usb/devices") << "not a folder";
  const auto failed = SysfsUsbNodes(platform.root() / "sys").present_nodes();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (UsbNodesError{UsbNodesStage::open, ENOTDIR}));
}

}  // namespace
}  // namespace kivo::platform

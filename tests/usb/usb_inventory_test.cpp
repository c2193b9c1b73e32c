// The local USB inventory: labels, flags and order of the devices, the class-policy warning and
// the instance-id check.
#include "usb/usb_inventory.h"

#include <gtest/gtest.h>

#include "platform/linux/usb_nodes_sysfs.h"
#include "platform/platform.h"
#include "support/fake_usb_sysfs.h"
#include "support/temp_platform.h"

namespace kivo::usb {
namespace {

// The nodes a test gives, or the failure it sets.
class ListedNodes final : public platform::UsbNodes {
 public:
  // present_nodes returns this value unchanged on every call, so a test can set either a list or
  // an error.
  std::expected<std::vector<platform::UsbNode>, platform::UsbNodesError> answer;
  std::expected<std::vector<platform::UsbNode>, platform::UsbNodesError> present_nodes()
      const override {
    return answer;
  }
};

// Installs the nodes as the platform's USB enumerator for one test.
class InventoryTest : public ::testing::Test {
 protected:
  // Copies the current platform and replaces only its USB node source with nodes_, which lives as
  // long as the fixture.
  InventoryTest() {
    platform::Platform installed = platform::current();
    installed.usb_nodes = &nodes_;
    platform::install(installed);
  }

  // An empty friendly name or description leaves that field unset rather than holding "". The
  // class name defaults to "USB".
  static platform::UsbNode node(std::string id, std::string friendly,
                                std::string description = "", std::string class_name = "USB") {
    platform::UsbNode node;
    node.instance_id = std::move(id);
    if (!friendly.empty()) node.friendly_name = {std::move(friendly)};
    if (!description.empty()) node.device_description = {std::move(description)};
    node.class_name = {std::move(class_name)};
    return node;
  }

  test_support::TempPlatform platform_;
  ListedNodes nodes_;
};

// The name is taken from the friendly name, then the description, then "Dispositivo USB". VID and
// PID come from the first segment of the instance id and are uppercased, so "05ac" gives "05AC".
// When that segment is malformed, as with VID_0G12, both are missing, and the well-formed VID/PID
// later in the id is ignored. Hub and host-controller names mark a device as system.
TEST_F(InventoryTest, LabelsFlagsAndOrder) {
  struct Case {
    platform::UsbNode node;
    std::string name;
    std::string label;
    std::optional<std::string> vid;
    std::optional<std::string> pid;
    bool mobile;
    bool system;
  };
  const std::vector<Case> cases = {
      {node("USB\\VID_1234&PID_0001\\1", ""), "Dispositivo USB", "USB", "1234", "0001", false, false},
      {node("USB\\VID_1234&PID_0002\\2", "", "Descrição"), "Descrição", "USB", "1234", "0002", false, false},
      {node("usb\\vid_05ac&pid_12a8\\serial", ""), "Dispositivo USB", "USB", "05AC", "12A8", true, false},
      {node("USB\\VID_0G12&PID_12\\VID_1234&PID_5678", "x"), "x", "USB", std::nullopt, std::nullopt, false, false},
      {node("USB\\VID_05C6&PID_9008\\3", "Qualcomm HS-USB QDLoader 9008"), "Qualcomm HS-USB QDLoader 9008",
       "Possível Qualcomm EDL", "05C6", "9008", true, false},
      {node("USB\\VID_18D1&PID_4EE0\\4", "Android FASTBOOT and ADB"), "Android FASTBOOT and ADB",
       "Possível Fastboot", "18D1", "4EE0", true, false},
      {node("USB\\VID_0E8D&PID_2000\\5", "MediaTek PreLoader USB VCOM"), "MediaTek PreLoader USB VCOM",
       "Possível MediaTek", "0E8D", "2000", true, false},
      {node("USB\\VID_18D1&PID_0001\\6", "Generic USB Hub"), "Generic USB Hub", "USB", "18D1", "0001", false, true},
      {node("USB\\VID_18D1&PID_0002\\7", "ADB Hub"), "ADB Hub", "Interface ADB", "18D1", "0002", true, true},
      {node("USB\\VID_2A70&PID_0003\\8", "Phone"), "Phone", "USB", "2A70", "0003", true, false},
      {node("USB\\VID_1111&PID_0004\\9", "Telefone", "", "WPD"), "Telefone", "MTP / portátil", "1111", "0004", true, false},
      {node("USB\\VID_05AC&PID_12A8\\10", "Apple Mobile Device USB Driver"), "Apple Mobile Device USB Driver",
       "Dispositivo Apple", "05AC", "12A8", true, false},
      {node("USB\\VID_8086&PID_0005\\11", "Intel USB 3.0 eXtensible Host Controller"),
       "Intel USB 3.0 eXtensible Host Controller", "USB", "8086", "0005", false, true},
  };
  for (const Case& c : cases) {
    const UsbDevice device = describe_usb_node(c.node);
    EXPECT_EQ(device.name, c.name) << c.node.instance_id;
    EXPECT_EQ(device.label, c.label) << c.node.instance_id;
    EXPECT_EQ(device.vid, c.vid) << c.node.instance_id;
    EXPECT_EQ(device.pid, c.pid) << c.node.instance_id;
    EXPECT_EQ(device.is_mobile_candidate, c.mobile) << c.node.instance_id;
    EXPECT_EQ(device.is_system, c.system) << c.node.instance_id;
  }

  // Mobile candidates first; "Z" before "a"; equal names keep the enumerator's order.
  nodes_.answer = std::vector<platform::UsbNode>{
      node("USB\\VID_1111&PID_0001\\a", "alpha"), node("USB\\VID_1111&PID_0001\\z", "Zeta"),
      node("USB\\VID_2A70&PID_0001\\m", "mobile"), node("USB\\VID_1111&PID_0001\\t1", "Twin"),
      node("USB\\VID_1111&PID_0001\\t2", "Twin")};
  const auto listed = enumerate_usb_devices();
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const UsbDevice& device : *listed) ids.push_back(device.instance_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"USB\\VID_2A70&PID_0001\\m", "USB\\VID_1111&PID_0001\\t1",
                                           "USB\\VID_1111&PID_0001\\t2", "USB\\VID_1111&PID_0001\\z",
                                           "USB\\VID_1111&PID_0001\\a"}));
}

// Keys are written in this fixed order. The name is copied without HTML escaping, and an unset
// manufacturer is written as "". A root hub has no VID or PID, so both are null, and it counts as
// a system device.
TEST_F(InventoryTest, JsonKeysInOrder) {
  UsbDevice device = describe_usb_node(node("USB\\ROOT_HUB30\\1", "Hub <b>"));
  EXPECT_EQ(usb_device_json(device).dump(),
            R"({"id":"USB\\ROOT_HUB30\\1","name":"Hub <b>","manufacturer":"","className":"USB",)"
            R"("vid":null,"pid":null,"mode":"USB","isMobileCandidate":false,"isSystem":true})");
}

// Class codes come from "USB\Class_" entries, matched case-insensitively and read as hex. A plus
// sign is accepted, so "+3" gives 3 and "ff" gives 255. A repeated 08 is kept once, in first-seen
// order, and Class_0, Class_zz and COMPOSITE add nothing.
TEST_F(InventoryTest, InterfaceClassesAndTheCompositeWarning) {
  platform::UsbNode codes = node("USB\\VID_1111&PID_0001\\c", "c");
  codes.compatible_ids = {"USB\\Class_08&SubClass_06&Prot_50", "USB\\Class_08", "usb\\class_+3",
                          "USB\\COMPOSITE", "USB\\Class_0", "USB\\Class_zz", "x USB\\Class_ff"};
  EXPECT_EQ(describe_usb_node(codes).interface_classes, (std::vector<std::uint8_t>{8, 3, 0xFF}));

  platform::UsbNode phone = node("USB\\VID_18D1&PID_4EE7\\P1", "Pixel");
  platform::UsbNode storage = node("USB\\VID_18D1&PID_4EE7&MI_01\\x", "");
  storage.compatible_ids = {"USB\\Class_08&SubClass_06&Prot_50"};
  storage.ancestor_ids = {"usb\\vid_18d1&pid_4ee7\\p1"};
  platform::UsbNode input = node("USB\\VID_18D1&PID_4EE7&MI_02\\y", "", "", "HIDClass");
  input.ancestor_ids = {"USB\\VID_18D1&PID_4EE7\\P1"};
  platform::UsbNode other = node("USB\\VID_9999&PID_0001\\o", "", "", "DiskDrive");
  std::vector<UsbDevice> all;
  for (const auto& n : {phone, storage, input, other}) all.push_back(describe_usb_node(n));

  EXPECT_EQ(class_policy_warning(all[0], all), share_warning_text(true, true));
  EXPECT_EQ(class_policy_warning(all[1], all), share_warning_text(false, true));
  EXPECT_EQ(class_policy_warning(all[2], all), share_warning_text(true, false));
  EXPECT_EQ(class_policy_warning(all[3], all), share_warning_text(false, true));
  EXPECT_EQ(share_warning_text(false, false), std::nullopt);
  EXPECT_EQ(share_warning_text(true, true),
            "O compartilhamento interrompe o uso local das interfaces de entrada e armazenamento. "
            "Feche os arquivos e ejete os volumes com segurança antes de continuar; mantenha outra "
            "forma de controlar o computador.");
}

// An accepted id begins with USB\VID_ in either case and holds at most 512 characters; the fill
// here is ASCII, so prefix plus fill at 512 passes and at 513 fails. Non-ASCII letters such as é
// are allowed. Refused are ASCII quotes, U+2018 to U+201B, tab, NUL, DEL, U+0085 and invalid
// UTF-8. U+201C is allowed.
TEST(InstanceId, OnlyTextsThatCanSitInALiteral) {
  const std::string prefix = "USB\\VID_18D1&PID_4EE7\\";
  const std::pair<std::string, bool> cases[] = {
      {prefix + "ABC", true},
      {"usb\\vid_18d1&pid_4ee7\\abc", true},
      {prefix + std::string(512 - prefix.size(), 'A'), true},
      {prefix + std::string(513 - prefix.size(), 'A'), false},
      {prefix + "caf\u00e9", true},
      {"USB\\PID_4EE7", false},
      {"", false},
      {prefix + "A'B", false},
      {prefix + "A\"B", false},
      {prefix + "A\u2018B", false},
      {prefix + "A\u2019B", false},
      {prefix + "A\u201aB", false},
      {prefix + "A\u201bB", false},
      {prefix + "A\u201cB", true},
      {prefix + "A\tB", false},
      {prefix + std::string("A\0B", 3), false},
      {prefix + "A\x7f" "B", false},
      {prefix + "A\u0085B", false},
      {prefix + "A\xff" "B", false},
  };
  for (const auto& [text, valid] : cases) {
    const auto result = parse_instance_id(text);
    EXPECT_EQ(result.has_value(), valid) << text;
    if (!result) {
      EXPECT_EQ(result.error().sentence(), "Instância USB inválida.");
    }
  }
}

// An enumeration error is returned as an error, never as a partial list. The walk and open stages
// give different sentences, and each carries the Windows error number.
TEST_F(InventoryTest, FailuresGiveNoPartialList) {
  nodes_.answer = std::unexpected(platform::UsbNodesError{platform::UsbNodesStage::walk, 5});
  EXPECT_EQ(enumerate_usb_devices().error().sentence(), "A enumeração USB falhou (Windows 5).");
  nodes_.answer = std::unexpected(platform::UsbNodesError{platform::UsbNodesStage::open, 13});
  EXPECT_EQ(enumerate_usb_devices().error().sentence(),
            "Falha ao consultar dispositivos USB (Windows 13).");
}

// The enumerator is replaced by a sysfs reader over the sample tree for this test only.
TEST_F(InventoryTest, SysfsTreeEndToEnd) {
  test_support::FakeUsbSysfs sysfs(platform_.root() / "sys");
  sysfs.add_sample_tree();
  platform::SysfsUsbNodes reader(sysfs.root());
  platform::Platform installed = platform::current();
  installed.usb_nodes = &reader;
  platform::install(installed);

  const auto devices = enumerate_usb_devices();
  ASSERT_TRUE(devices);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const UsbDevice& device : *devices) seen.emplace_back(device.name, device.label);
  // The order shows that system devices come after the others. The mobile ADB interface comes
  // first, then the non-system devices by name, then the hub and the controllers by name.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"ADB Interface", "Interface ADB"},
                      {"Dispositivo USB", "USB"},
                      {"Dispositivo USB", "USB"},
                      {"Pixel 7", "USB"},
                      {"Generic USB Hub", "USB"},
                      {"USB2.0 Hub", "USB"},
                      {"xHCI Host Controller", "USB"}}));
  // The phone is at index 3, after the mobile device and the two unnamed ones. Its serial contains
  // an apostrophe that comes from the sysfs tree.
  const UsbDevice& phone = (*devices)[3];
  EXPECT_EQ(phone.instance_id, "USB\\VID_18D1&PID_4EE7\\AB'12");
  EXPECT_EQ(class_policy_warning(phone, *devices), share_warning_text(true, true));
  // The serial's quote keeps the phone out of every script.
  EXPECT_FALSE(parse_instance_id(phone.instance_id));
  EXPECT_TRUE((*devices)[4].is_system && (*devices)[5].is_system && (*devices)[6].is_system);
}

}  // namespace
}  // namespace kivo::usb

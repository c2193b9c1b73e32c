// A client computer for the share tests: the fake Windows root with its USB world (usbipd-win's
// state and the firewall's rules, played by the fake PowerShell), attested usbipd.exe answering
// 5.3.0, and local USB nodes for the state's devices.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/usb_nodes.h"
#include "usb/usb_connection.h"
#include "usb/usb_session.h"
#include "windows_fixture.h"

namespace kivo::usb {

// The nodes a test lists.
class ListedUsbNodes final : public platform::UsbNodes {
 public:
  // present_nodes returns this list as it stands and never reports a failure.
  std::vector<platform::UsbNode> nodes;
  std::expected<std::vector<platform::UsbNode>, platform::UsbNodesError> present_nodes()
      const override {
    return nodes;
  }
};

// The same two instance ids appear in both the usbipd state and the local nodes, so each device on
// the server has a local node to match.
inline const std::string phone_id = "USB\\VID_18D1&PID_4EE7\\P1";
inline const std::string tablet_id = "USB\\VID_04E8&PID_6860\\S2";

// Builds one device record for the usbipd state, with its bus id, description and instance id.
// ClientIPAddress, PersistedGuid and StubInstanceId are null, and IsForced is false.
inline nlohmann::json server_entry(const std::string& instance, const std::string& bus,
                                   const std::string& description) {
  return {{"BusId", bus},           {"ClientIPAddress", nullptr}, {"Description", description},
          {"InstanceId", instance}, {"IsForced", false},          {"PersistedGuid", nullptr},
          {"StubInstanceId", nullptr}};
}

class SharingFixture : public WindowsFixture {
 protected:
  // Order matters here. usbipd is installed and attested, and its version reply is set to 5.3.0
  // before any test runs. The two-device state is loaded, and then the matching nodes are
  // installed into a copy of the current platform. The platform keeps a pointer to nodes_, a
  // member that lives as long as the fixture.
  SharingFixture() {
    windows_.install(test_support::FakeProgram::usbipd);
    windows_.attest(test_support::FakeProgram::usbipd);
    windows_.set_reply(test_support::FakeProgram::usbipd, {.standard_output = "5.3.0\n"});
    set_state({server_entry(phone_id, "1-2", "Pixel 7"), server_entry(tablet_id, "1-3", "Galaxy")});
    for (const std::string& id : {phone_id, tablet_id}) {
      platform::UsbNode node;
      node.instance_id = id;
      // Both nodes share the same friendly name and class, so only their instance ids tell them
      // apart.
      node.friendly_name = {"Telefone"};
      node.class_name = {"USB"};
      nodes_.nodes.push_back(node);
    }
    platform::Platform installed = platform::current();
    installed.usb_nodes = &nodes_;
    platform::install(installed);
  }

  // Wraps the device list under "Devices" and gives the world the serialized text. Later calls
  // replace the whole state.
  void set_state(const nlohmann::json& devices) {
    windows_.use_usb_world(nlohmann::json{{"Devices", devices}}.dump());
  }
  // Reparses the world's current text on each call, so a test sees any changes the PowerShell runs
  // have made.
  nlohmann::json state() const { return nlohmann::json::parse(windows_.usb_world_state()); }
  nlohmann::json rules() const { return nlohmann::json::parse(windows_.usb_world_rules()); }
  // Sets UpperFilters under that device class key to the single value UsbDk.
  void use_usbdk() {
    windows_.set_registry_value(
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}",
        "UpperFilters", {"UsbDk"});
  }
  // Counts every PowerShell run recorded so far, including runs from earlier steps of the same
  // test.
  std::size_t powershell_calls() const {
    return windows_.calls(test_support::FakeProgram::powershell).size();
  }

  // Fields are in the order interface alias, session id, local address, peer address. The
  // dereferences rely on both literals parsing.
  static UsbConnection connection() {
    return {"KivoCsess0123456789ab", "sess_0123456789abcdef0123", *vpn::parse_ipv4("10.78.4.5"),
            *vpn::parse_ipv4("10.78.4.6")};
  }

  ListedUsbNodes nodes_;
  UsbSession usb_;
};

}  // namespace kivo::usb

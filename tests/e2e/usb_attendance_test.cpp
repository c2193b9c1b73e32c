// A USB attendance as its users go through it: the technician signs in with the demonstration
// account and creates a USB code, the customer types it, both tunnels reach "connected" on real
// WireGuard interfaces, each in its edition's network, through the service's hub, and the
// attendance ends with nothing left behind. The hub's and the customer's counters show that the
// USB/IP traffic went through the tunnels.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "stage.h"
#include "steps.h"
#include "support/usbip_devlist_peer.h"

namespace kivo::e2e {
namespace {

platform::Ipv4Number ipv4_number(const std::string& dotted) {
  in_addr address{};
  if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1) {
    throw std::runtime_error("not an address: " + dotted);
  }
  return ntohl(address.s_addr);
}

TEST(WholeAttendance, UsbFromSignInToTheEnd) {
  Stage stage("usb");
  stage.step("start", [&] { stage.start_editions(); });
  sign_in(stage);
  const std::string code = create_usb_code(stage);
  WebDriver& technician = *stage.technician().driver;
  WebDriver& customer = *stage.customer().driver;

  stage.step("customer-joins", [&] {
    wait_for_element(customer, "#connection-code", kPageWait);
    customer.type("#connection-code", code);
    customer.click("#connect-button");
  });
  stage.step("both-connected", [&] {
    customer.wait_for("the customer's tunnel connected", connection_says("Conectado"),
                      kTunnelWait);
    technician.wait_for("the technician's tunnel connected", connection_says("Conectado"),
                        kTunnelWait);
    wait_for_tunnels(stage, 2, kTunnelWait);
  });
  // The phone as usbipd-win lists a bound device to the technician, from the customer's tunnel
  // address.
  std::unique_ptr<test_support::UsbipDevlistPeer> usbipd;
  stage.step("customer-shares", [&] {
    customer.click_element(usb_action(customer, "Compartilhar", kPageWait));
    usb_action(customer, "Cancelar", kTunnelWait);
    const auto state = nlohmann::json::parse(stage.windows().usb_world_state());
    EXPECT_FALSE(state["Devices"][0]["PersistedGuid"].is_null()) << state.dump();
    EXPECT_NE(nlohmann::json::parse(stage.windows().usb_world_rules()), nlohmann::json::array());
    // usbipd-win listens on the customer's computer.
    Stage::in_network(stage.customer(), [&] {
      usbipd = std::make_unique<test_support::UsbipDevlistPeer>(
          ipv4_number(stage.tunnel_address("KivoC")));
    });
    usbipd->answer(test_support::devlist_reply(
        {{.bus_id = "1-1", .vid = 0x05c6, .pid = 0x9008, .interfaces = {{0xff, 0xff, 0xff}}}}));
  });
  stage.step("technician-attaches", [&] {
    technician.execute("const b = document.getElementById('refresh-remote-usb'); if (b) b.click();");
    technician.click_element(usb_action(technician, "Conectar USB", kTunnelWait));
    usb_action(technician, "Cancelar", kTunnelWait);
    EXPECT_EQ(stage.usb_imports(),
              std::vector<std::string>{stage.tunnel_address("KivoC") + ":3240/1-1"});
    EXPECT_GE(usbipd->connections(), 1u);
    // The device list reached the customer's computer through its tunnel interface.
    EXPECT_GE(stage.customer_tunnel_packets(3240), 1u);
  });
  stage.step("technician-detaches", [&] {
    technician.click_element(usb_action(technician, "Cancelar", kPageWait));
    usb_action(technician, "Conectar USB", kTunnelWait);
    EXPECT_EQ(stage.usb_imports(), std::vector<std::string>{});
  });
  stage.step("customer-ends", [&] {
    customer.click("#end-session");
    wait_for_element(customer, "#connection-code", kTunnelWait);
    // The technician's tunnel outlives the customer's end: it needs the technician's own end,
    // which the panel asks for.
    technician.wait_for("the technician's panel asking to end", connection_says("Erro ao encerrar"),
                        kTunnelWait);
    wait_for_tunnels(stage, 1, kTunnelWait);
  });
  stage.step("technician-ends", [&] {
    technician.click("#end-session");
    wait_for_element(technician, ".code-value.no-code", kTunnelWait);
    technician.wait_for("the end button gone", "return !document.getElementById('end-session');",
                        kTunnelWait);
  });
  stage.step("hub-counted-both-ends", [&] {
    // The session is over: the hub removed both ends, each having sent and received through it.
    wait_until("the hub's two peers removed", kTunnelWait,
               [&] { return stage.hub_removed_peers().size() >= 2; });
    for (const auto& peer : stage.hub_removed_peers()) {
      EXPECT_GT(peer.received, 0u) << peer.allowed_address;
      EXPECT_GT(peer.sent, 0u) << peer.allowed_address;
    }
  });
  stage.step("nothing-left", [&] {
    wait_for_tunnels(stage, 0, kTunnelWait);
    std::error_code absent;
    EXPECT_TRUE(std::filesystem::is_empty(stage.windows().services_folder(), absent) || absent);
    const auto state = nlohmann::json::parse(stage.windows().usb_world_state());
    EXPECT_TRUE(state["Devices"][0]["PersistedGuid"].is_null()) << state.dump();
    EXPECT_EQ(nlohmann::json::parse(stage.windows().usb_world_rules()), nlohmann::json::array());
    EXPECT_EQ(stage.usb_imports(), std::vector<std::string>{});
  });
  stage.stop_all();
  EXPECT_EQ(Stage::namespace_processes(), std::vector<std::string>{});
  EXPECT_EQ(stage.tunnel_leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo::e2e

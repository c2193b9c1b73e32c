// Attendances that go wrong where users meet it: a wrong code, a share that Windows refuses and a
// local service that stopped each end in the sentence the pages show, with nothing left behind;
// and a tunnel whose configuration names another endpoint never reaches the hub, so the attendance
// stops at the tunnel.
#include <gtest/gtest.h>

#include <thread>

#include "stage.h"
#include "steps.h"

namespace kivo::e2e {
namespace {

TEST(WholeAttendance, BrokenStepsEndInTheirSentences) {
  Stage stage("broken");
  stage.step("start", [&] { stage.start_editions(); });
  sign_in(stage);
  WebDriver& technician = *stage.technician().driver;
  WebDriver& customer = *stage.customer().driver;
  const std::string code = create_usb_code(stage);

  stage.step("wrong-code", [&] {
    std::string wrong = code;
    wrong.back() = wrong.back() == '9' ? '0' : static_cast<char>(wrong.back() + 1);
    wait_for_element(customer, "#connection-code", kPageWait);
    customer.type("#connection-code", wrong);
    customer.click("#connect-button");
    wait_for_sentence(customer, "Código não encontrado. Confira o código mostrado no técnico.",
                      kPageWait);
    EXPECT_EQ(stage.tunnel_records(), std::vector<std::string>{});
  });

  stage.step("right-code", [&] {
    customer.execute("document.getElementById('connection-code').value = '';");
    customer.type("#connection-code", code);
    click_enabled(customer, "#connect-button", kPageWait);
    customer.wait_for("the customer's tunnel connected", connection_says("Conectado"),
                      kTunnelWait);
  });
  stage.step("share-refused", [&] {
    usb_action(customer, "Compartilhar", kPageWait);
    // usbipd-win now sees the phone twice: the bind script finds no single device to bind and
    // Windows refuses the share.
    auto state = nlohmann::json::parse(stage.windows().usb_world_state());
    state["Devices"].push_back(state["Devices"][0]);
    stage.windows().set_usb_world_state(state.dump());
    customer.click_element(usb_action(customer, "Compartilhar", kPageWait));
    wait_for_feedback(
        customer,
        "O Windows não confirmou a operação USB. Use Limpar USB antes de tentar novamente.",
        kPageWait);
  });
  stage.step("customer-ends", [&] {
    click_enabled(customer, "#end-session", kPageWait);
    wait_for_element(customer, "#connection-code", kTunnelWait);
    click_enabled(technician, "#end-session", kTunnelWait);
    wait_for_element(technician, ".code-value.no-code", kTunnelWait);
  });
  stage.step("service-stopped", [&] {
    stage.stop_services();
    click_enabled(technician, "#generate-code", kPageWait);
    // Creating a code asks the account service first.
    wait_for_feedback(
        technician,
        "Não foi possível falar com o serviço de contas. Verifique a internet e tente novamente.",
        kPageWait);
  });
  stage.step("nothing-left", [&] {
    wait_for_tunnels(stage, 0, kTunnelWait);
    EXPECT_EQ(nlohmann::json::parse(stage.windows().usb_world_rules()), nlohmann::json::array());
    const auto state = nlohmann::json::parse(stage.windows().usb_world_state());
    for (const auto& device : state["Devices"]) {
      EXPECT_TRUE(device["PersistedGuid"].is_null()) << device.dump();
    }
  });
  stage.stop_all();
  EXPECT_EQ(Stage::namespace_processes(), std::vector<std::string>{});
  EXPECT_EQ(stage.tunnel_leftovers(), std::vector<std::string>{});
}

TEST(WholeAttendance, AWrongEndpointStopsAtTheTunnel) {
  Stage stage("tunnel-fault");
  // The customer's tunnel program loads a copy whose endpoint is a port where no hub listens.
  stage.break_tunnels("KivoC", "s/:51829[[:space:]]*$/:51830/");
  stage.step("start", [&] { stage.start_editions(); });
  sign_in(stage);
  WebDriver& technician = *stage.technician().driver;
  WebDriver& customer = *stage.customer().driver;
  const std::string code = create_usb_code(stage);
  stage.step("customer-joins", [&] {
    wait_for_element(customer, "#connection-code", kPageWait);
    customer.type("#connection-code", code);
    customer.click("#connect-button");
    wait_for_tunnels(stage, 2, kTunnelWait);
  });
  // The technician's tunnel meets the hub and waits for the other computer; the customer's stays
  // in preparation.
  const auto panel_says = [](const std::string& label, const std::string& detail) {
    return connection_says(label).replace(0, 0,
        "const d = document.querySelector('#connection-panel .link-detail');"
        "if (!d || d.textContent.trim() !== " + quoted(detail) + ") return false;");
  };
  stage.step("stops-at-the-tunnel", [&] {
    technician.wait_for("the technician waiting for the customer",
                        panel_says("Conectando…", "Aguardando o outro computador"), kTunnelWait);
    customer.wait_for("the customer preparing", panel_says("Conectando…", "Preparando a conexão"),
                      kTunnelWait);
    wait_for_sentence(customer, "A conexão ainda está sendo preparada.", kPageWait);
    // WireGuard tries again every 5 s: three tries that would have reached a working hub.
    std::this_thread::sleep_for(16s);
    EXPECT_TRUE(customer.execute(panel_says("Conectando…", "Preparando a conexão")).get<bool>());
    std::size_t met = 0;
    for (const std::string& line : stage.hub_handshakes()) met += line.ends_with(" 0") ? 0 : 1;
    EXPECT_EQ(met, 1u) << "the hub met only the technician";
  });
  stage.step("both-end", [&] {
    click_enabled(customer, "#end-session", kPageWait);
    wait_for_element(customer, "#connection-code", kTunnelWait);
    click_enabled(technician, "#end-session", kTunnelWait);
    wait_for_element(technician, ".code-value.no-code", kTunnelWait);
    wait_for_tunnels(stage, 0, kTunnelWait);
  });
  stage.stop_all();
  EXPECT_EQ(Stage::namespace_processes(), std::vector<std::string>{});
  EXPECT_EQ(stage.tunnel_leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo::e2e

// Attendances that go wrong where users meet it: a wrong code, a share that Windows refuses and a
// local service that stopped each end in the sentence the pages show, with nothing left behind.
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
    customer.click_element(enabled_element(customer, "#connect-button", kPageWait));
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
    customer.click_element(enabled_element(customer, "#end-session", kPageWait));
    wait_for_element(customer, "#connection-code", kTunnelWait);
    technician.click_element(enabled_element(technician, "#end-session", kTunnelWait));
    wait_for_element(technician, ".code-value.no-code", kTunnelWait);
  });
  stage.step("service-stopped", [&] {
    stage.stop_services();
    technician.click_element(enabled_element(technician, "#generate-code", kPageWait));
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
}

}  // namespace
}  // namespace kivo::e2e

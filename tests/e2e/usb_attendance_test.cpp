// A USB attendance as its users go through it: the technician signs in with the demonstration
// account and creates a USB code, the customer types it, both tunnels reach "connected" on real
// WireGuard interfaces, and the attendance ends with nothing left behind.
#include <gtest/gtest.h>

#include <regex>

#include "stage.h"

namespace kivo::e2e {
namespace {

using namespace std::chrono_literals;

// Margins for a machine loaded several times over: the program's own polls run every few
// seconds, and a sanitized build starts slowly.
constexpr auto kPageWait = 90s;
constexpr auto kTunnelWait = 120s;

// True when the connection panel is shown and says the text.
std::string connection_says(const std::string& text) {
  return "const label = document.getElementById('connection-status-label');"
         "return !!label && !label.closest('[hidden]') && label.textContent.trim() === " +
         nlohmann::json(text).dump() + ";";
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

void wait_for_element(WebDriver& driver, const std::string& selector,
                      std::chrono::seconds within) {
  driver.wait_for(selector, "return !!document.querySelector(" + quoted(selector) + ");", within);
}

std::string sign_in_and_create_code(Stage& stage) {
  WebDriver& technician = *stage.technician().driver;
  std::string code;
  stage.step("sign-in", [&] {
    wait_for_element(technician, "#auth-email", kPageWait);
    technician.type("#auth-email", stage.email());
    technician.type("#auth-password", stage.password());
    technician.click("#auth-submit");
    wait_for_element(technician, "#generate-code", kPageWait);
  });
  stage.step("usb-code", [&] {
    technician.wait_for("the code button enabled",
                        "return !document.getElementById('generate-code').disabled;", kPageWait);
    technician.click("#generate-code");
    code = technician
               .wait_for("a USB code",
                         "const e = document.querySelector('.code-value.has-code');"
                         "return e ? e.textContent.replace(/\\D/g, '') : null;",
                         kPageWait)
               .get<std::string>();
    ASSERT_TRUE(std::regex_match(code, std::regex("[0-9]{5}"))) << code;
  });
  return code;
}

TEST(WholeAttendance, UsbFromSignInToTheEnd) {
  Stage stage("usb");
  stage.step("start", [&] { stage.start_editions(); });
  const std::string code = sign_in_and_create_code(stage);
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
    EXPECT_EQ(stage.tunnel_records().size(), 2u);
  });
  stage.step("customer-ends", [&] {
    customer.click("#end-session");
    wait_for_element(customer, "#connection-code", kTunnelWait);
    // The technician's tunnel outlives the customer's end: it needs the technician's own end,
    // which the panel asks for.
    technician.wait_for("the technician's panel asking to end", connection_says("Erro ao encerrar"),
                        kTunnelWait);
    EXPECT_EQ(stage.tunnel_records().size(), 1u);
  });
  stage.step("technician-ends", [&] {
    technician.click("#end-session");
    wait_for_element(technician, ".code-value.no-code", kTunnelWait);
    technician.wait_for("the end button gone", "return !document.getElementById('end-session');",
                        kTunnelWait);
  });
  stage.step("nothing-left", [&] {
    const auto deadline = std::chrono::steady_clock::now() + kTunnelWait;
    while (!stage.tunnel_records().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(stage.tunnel_records().empty());
    std::error_code absent;
    EXPECT_TRUE(std::filesystem::is_empty(stage.windows().services_folder(), absent) || absent);
  });
  stage.stop_all();
  EXPECT_EQ(Stage::namespace_processes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo::e2e

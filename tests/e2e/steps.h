// What both attendances do through the pages: waits with margins for a loaded machine, and the
// technician's sign-in.
#pragma once

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "stage.h"
#include "wait.h"
#include "webdriver.h"

namespace kivo::e2e {

using namespace std::chrono_literals;

// Margins for a machine loaded several times over: the program's own polls run every few
// seconds, and a sanitized build starts slowly.
inline constexpr auto kPageWait = 90s;
inline constexpr auto kTunnelWait = 120s;

inline std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

inline void wait_for_element(WebDriver& driver, const std::string& selector,
                             std::chrono::seconds within) {
  driver.wait_for(selector, "return !!document.querySelector(" + quoted(selector) + ");", within);
}

// The element of the selector once it is there and enabled, scrolled to the middle of the window
// as a user would (the window's footer covers its bottom).
inline nlohmann::json enabled_element(WebDriver& driver, const std::string& selector,
                                      std::chrono::seconds within) {
  return driver.wait_for(selector + " enabled",
                         "const e = document.querySelector(" + quoted(selector) + ");"
                         "if (!e || e.disabled || e.getAttribute('aria-disabled') === 'true' ||"
                         "    e.closest('[hidden]')) return null;"
                         "e.scrollIntoView({block: 'center'}); return e;",
                         within);
}

// Clicks the selector's control once it is enabled. A page that renders between finding the
// control and clicking it replaces the element (WebDriver's stale element reference): the
// control is then found again, as a user would simply click the new one.
inline void click_enabled(WebDriver& driver, const std::string& selector,
                          std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    try {
      driver.click_element(enabled_element(driver, selector, within));
      return;
    } catch (const std::runtime_error& error) {
      const bool replaced = std::string_view(error.what()).find("stale element reference") !=
                            std::string_view::npos;
      if (!replaced || std::chrono::steady_clock::now() >= deadline) throw;
    }
  }
}

// The text of the element of the selector, once it matches the regular expression.
inline std::string text_matching(WebDriver& driver, const std::string& selector,
                                 const std::string& pattern, std::chrono::seconds within) {
  return driver
      .wait_for(selector + " matching /" + pattern + "/",
                "const e = document.querySelector(" + quoted(selector) + ");"
                "const t = e && !e.closest('[hidden]') ? e.textContent.trim() : '';"
                "return new RegExp(" + quoted(pattern) + ").test(t) ? t : null;",
                within)
      .get<std::string>();
}

// Waits until the window shows the sentence somewhere on its page.
inline void wait_for_sentence(WebDriver& driver, const std::string& sentence,
                              std::chrono::seconds within) {
  driver.wait_for("\"" + sentence + "\"",
                  "return document.body.innerText.includes(" + quoted(sentence) + ");", within);
}

// True when the connection panel is shown and says the text.
inline std::string connection_says(const std::string& text) {
  return "const label = document.getElementById('connection-status-label');"
         "return !!label && !label.closest('[hidden]') && label.textContent.trim() === " +
         quoted(text) + ";";
}

// The USB card's first row's action button once it offers the action (its label) enabled,
// scrolled to the middle of the window as a user would (the window's footer covers its bottom).
inline nlohmann::json usb_action(WebDriver& driver, const std::string& label,
                          std::chrono::seconds within) {
  return driver.wait_for(
      "the USB action \"" + label + "\"",
      "const b = document.querySelector('#usb-card .device-action');"
      "if (!b || b.disabled || b.textContent.trim() !== " + quoted(label) + ") return null;"
      "b.scrollIntoView({block: 'center'}); return b;",
      within);
}

// Waits until the page's feedback strip says exactly the sentence.
inline void wait_for_feedback(WebDriver& driver, const std::string& sentence,
                              std::chrono::seconds within) {
  driver.wait_for("the feedback \"" + sentence + "\"",
                  "const e = document.querySelector('#action-feedback .inline-feedback-text');"
                  "return !!e && e.textContent.trim() === " + quoted(sentence) + ";",
                  within);
}

// The technician signs in with the demonstration account and reaches the dashboard.
inline void sign_in(Stage& stage) {
  WebDriver& technician = *stage.technician().driver;
  stage.step("sign-in", [&] {
    wait_for_element(technician, "#auth-email", kPageWait);
    technician.type("#auth-email", stage.email());
    technician.type("#auth-password", stage.password());
    technician.click("#auth-submit");
    wait_for_element(technician, "#generate-code", kPageWait);
  });
}

// Waits until the fake tunnel program holds that many tunnels.
inline void wait_for_tunnels(Stage& stage, std::size_t count, std::chrono::seconds within) {
  wait_until(std::to_string(count) + " tunnels", within,
             [&] { return stage.tunnel_records().size() == count; });
}

// The technician creates a USB code; its five digits.
inline std::string create_usb_code(Stage& stage) {
  WebDriver& technician = *stage.technician().driver;
  std::string code;
  stage.step("usb-code", [&] {
    click_enabled(technician, "#generate-code", kPageWait);
    code = technician
               .wait_for("a USB code",
                         "const e = document.querySelector('.code-value.has-code');"
                         "return e ? e.textContent.replace(/\\D/g, '') : null;",
                         kPageWait)
               .get<std::string>();
    if (!std::regex_match(code, std::regex("[0-9]{5}"))) {
      throw std::runtime_error("not a code: " + code);
    }
  });
  return code;
}

// The technician's viewer window: the button shows once the service reports both ends, which can
// be a poll before this side's tunnel has its handshake; then the page says to wait, and the
// technician tries again a few seconds later.
inline std::string open_viewer(Stage& stage) {
  WebDriver& technician = *stage.technician().driver;
  std::string viewer;
  auto next_try = std::chrono::steady_clock::now();
  wait_until("the viewer window", kTunnelWait, [&] {
    if (std::chrono::steady_clock::now() >= next_try) {
      const bool retry = technician
                             .execute("const r = document.getElementById('remote-retry');"
                                      "return !!r && !r.closest('[hidden]');")
                             .get<bool>();
      click_enabled(technician, retry ? "#remote-retry" : "#open-remote-control", kTunnelWait);
      next_try = std::chrono::steady_clock::now() + 5s;
    }
    for (const std::string& handle : technician.window_handles()) {
      if (handle != stage.technician().main_window) viewer = handle;
    }
    return !viewer.empty();
  });
  return viewer;
}

}  // namespace kivo::e2e

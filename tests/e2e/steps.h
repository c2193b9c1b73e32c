// What both attendances do through the pages: waits with margins for a loaded machine, and the
// technician's sign-in.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "stage.h"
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
                         "if (!e || e.disabled || e.closest('[hidden]')) return null;"
                         "e.scrollIntoView({block: 'center'}); return e;",
                         within);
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

}  // namespace kivo::e2e

// A small W3C WebDriver client over HTTP for the whole-attendance test: one session of WebKit's
// driver (WebKitWebDriver) that starts an edition of the program, the program's windows as its
// window handles, scripts run in the current window, and waits bounded by a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Client;
}

namespace kivo::e2e {

class WebDriver {
 public:
  // A driver listening on host:port, reached from the test's namespace.
  WebDriver(const std::string& host, int port);
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;
  ~WebDriver();

  // Waits for the driver to answer, then opens a session that starts the program.
  void start_session(const std::string& binary, std::chrono::seconds within);

  std::vector<std::string> window_handles();
  void switch_to(const std::string& handle);
  // Runs a script (a function body, "return ..." for a value) in the current window.
  nlohmann::json execute(const std::string& script, const nlohmann::json& arguments = {});
  // Runs the script until it returns something other than null or false; the last value, or
  // an exception naming what was awaited when the time is up.
  nlohmann::json wait_for(const std::string& what, const std::string& script,
                          std::chrono::seconds within);
  nlohmann::json wait_for(const std::string& what, const std::string& script,
                          const nlohmann::json& arguments, std::chrono::seconds within);
  // Types text into the element of the CSS selector, as keystrokes.
  void type(const std::string& selector, const std::string& text);
  void click(const std::string& selector);
  // A click at a point of the window's viewport, and keystrokes to the focused element, as
  // input events (W3C actions).
  void click_at(int x, int y);
  void press_keys(const std::string& text);
  // Clicks the element a script returns (wait_for's value, say).
  void click_element(const nlohmann::json& reference);

 private:
  nlohmann::json call(const std::string& method, const std::string& path,
                      const nlohmann::json& body = nullptr);
  std::string element(const std::string& selector);

  std::unique_ptr<httplib::Client> http_;
  std::string session_;
};

}  // namespace kivo::e2e

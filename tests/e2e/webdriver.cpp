/*
 * Drives a WebKitWebDriver server over HTTP with W3C WebDriver commands. Every command goes
 * through call, which puts the session's path in front once start_session has stored its id, sends
 * GET, DELETE or a JSON POST, and returns the reply's "value" or throws std::runtime_error.
 * start_session therefore comes before any other command. Element commands first look the element
 * up by CSS selector and then post to its id. wait_for keeps running a script through wait_until,
 * and a failed run counts as not yet.
 */
#include "webdriver.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "wait.h"

namespace kivo::e2e {
namespace {

// W3C WebDriver's key for an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

WebDriver::WebDriver(const std::string& host, int port)
    : http_(std::make_unique<httplib::Client>(host, port)) {
  // A loaded machine may take long to start the program or to run a script.
  http_->set_connection_timeout(std::chrono::seconds(5));
  // The read timeout is no shorter than the 120 s page-load timeout asked of the driver in
  // start_session, so a slow load ends with the driver's own answer.
  http_->set_read_timeout(std::chrono::seconds(120));
  http_->set_write_timeout(std::chrono::seconds(30));
}

// Defaulted here rather than in the header: unique_ptr must see the complete httplib::Client to
// delete it, and the header only declares it.
WebDriver::~WebDriver() = default;

nlohmann::json WebDriver::call(const std::string& method, const std::string& path,
                               const nlohmann::json& body) {
  // Before start_session, session_ is empty and paths go to the server root; after it, a session
  // id "abc" turns "/window" into "/session/abc/window".
  const std::string full = session_.empty() ? path : "/session/" + session_ + path;
  // Any method other than GET and DELETE is posted; with the default body the posted text is
  // "null".
  httplib::Result reply = method == "GET"      ? http_->Get(full)
                          : method == "DELETE" ? http_->Delete(full)
                                               : http_->Post(full, body.dump(), "application/json");
  if (!reply) {
    throw std::runtime_error("WebDriver " + method + " " + path + ": " +
                             httplib::to_string(reply.error()));
  }
  // Parsing with exceptions off yields a discarded value on bad JSON. The reply is read before the
  // status is checked, so an error reply can show its "value".
  nlohmann::json answer = nlohmann::json::parse(reply->body, nullptr, false);
  if (answer.is_discarded() || !answer.contains("value")) {
    throw std::runtime_error("WebDriver " + path + ": unreadable reply " + reply->body);
  }
  // A failing WebDriver reply keeps its error object in "value", which becomes the exception text.
  if (reply->status != 200) {
    throw std::runtime_error("WebDriver " + path + ": " + answer["value"].dump());
  }
  return answer["value"];
}

void WebDriver::start_session(const std::string& binary, std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  // Any HTTP reply to /status ends the polling, whatever its status; only a connection that fails
  // keeps it going.
  while (!http_->Get("/status")) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("WebKitWebDriver did not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // An implicit wait of 0 makes element lookups fail at once instead of waiting in the driver,
  // since waiting is done here through wait_for.
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", nlohmann::json::array()}}},
          {"timeouts", {{"script", 60000}, {"pageLoad", 120000}, {"implicit", 0}}}}}}}};
  // at throws if the new session's reply has no "sessionId".
  session_ = call("POST", "/session", capabilities).at("sessionId").get<std::string>();
}

std::vector<std::string> WebDriver::window_handles() {
  return call("GET", "/window/handles").get<std::vector<std::string>>();
}

void WebDriver::switch_to(const std::string& handle) {
  call("POST", "/window", {{"handle", handle}});
}

nlohmann::json WebDriver::execute(const std::string& script, const nlohmann::json& arguments) {
  // A null arguments value, the default and what the three-argument wait_for passes, becomes an
  // empty array.
  return call("POST", "/execute/sync",
              {{"script", script},
               {"args", arguments.is_null() ? nlohmann::json::array() : arguments}});
}

nlohmann::json WebDriver::wait_for(const std::string& what, const std::string& script,
                                   std::chrono::seconds within) {
  return wait_for(what, script, nullptr, within);
}

nlohmann::json WebDriver::wait_for(const std::string& what, const std::string& script,
                                   const nlohmann::json& arguments, std::chrono::seconds within) {
  nlohmann::json value;
  wait_until(what, within, [&] {
    try {
      value = execute(script, arguments);
      // Only null and false keep the wait going; a script returning 0 or an empty string ends it,
      // because a JSON number or string never equals false.
      return !value.is_null() && value != false;
    } catch (const std::runtime_error&) {
      return false;  // a page that is navigating answers nothing for a moment
    }
  });
  // The value that ended the wait, for example an element reference for click_element.
  return value;
}

std::string WebDriver::element(const std::string& selector) {
  const auto found = call("POST", "/element", {{"using", "css selector"}, {"value", selector}});
  if (!found.is_object() || !found.contains(kElementKey)) {
    throw std::runtime_error("no element " + selector + ": " + found.dump());
  }
  return found.at(kElementKey).get<std::string>();
}

void WebDriver::type(const std::string& selector, const std::string& text) {
  call("POST", "/element/" + element(selector) + "/value", {{"text", text}});
}

void WebDriver::click(const std::string& selector) {
  // The body is an empty object rather than the default null, which would be posted as "null".
  call("POST", "/element/" + element(selector) + "/click", nlohmann::json::object());
}

void WebDriver::click_element(const nlohmann::json& reference) {
  if (!reference.is_object() || !reference.contains(kElementKey)) {
    throw std::runtime_error("not an element: " + reference.dump());
  }
  call("POST", "/element/" + reference.at(kElementKey).get<std::string>() + "/click",
       nlohmann::json::object());
}

// One mouse source that moves to (x, y) in viewport coordinates with no duration, then presses and
// releases the primary button.
void WebDriver::click_at(int x, int y) {
  const nlohmann::json mouse = {
      {"type", "pointer"},
      {"id", "mouse"},
      {"parameters", {{"pointerType", "mouse"}}},
      {"actions",
       {{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", x}, {"y", y}},
        {{"type", "pointerDown"}, {"button", 0}},
        {{"type", "pointerUp"}, {"button", 0}}}}};
  call("POST", "/actions", {{"actions", {mouse}}});
}

// Each char of the text becomes a keyDown and keyUp pair, so "ab" sends four key actions in order.
void WebDriver::press_keys(const std::string& text) {
  nlohmann::json keys = nlohmann::json::array();
  for (const char c : text) {
    keys.push_back({{"type", "keyDown"}, {"value", std::string(1, c)}});
    keys.push_back({{"type", "keyUp"}, {"value", std::string(1, c)}});
  }
  call("POST", "/actions",
       {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}}}});
}

}  // namespace kivo::e2e

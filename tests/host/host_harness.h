// Runs the WebKitGTK host with small test pages served from memory, the way the program serves
// its own: every HTML page carries a strict content security policy and loads its script from
// the program's scheme. Pages report back by invoking commands; a test lists the commands it
// answers and ends the run with App::exit.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.h"
#include "platform/linux/webkit_host.h"

namespace kivo::test_support {

inline constexpr std::string_view kStrictPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self'; connect-src ipc:; object-src 'none'; "
    "base-uri 'none'; frame-src 'none'; form-action 'none'";

// An HTML page named `name` (served as /<name>.html) that loads /<name>.js.
std::string page_loading_script(std::string_view name, std::string_view extra_head = "");

class HostHarness {
 public:
  using Command = std::function<bool(platform::Invocation&)>;

  HostHarness();
  ~HostHarness();

  // Files served by the scheme, by path ("/main.html").
  void serve(std::string path, std::string body);
  // An HTML page served with another policy than the strict one.
  void serve_with_policy(std::string path, std::string body, std::string policy);
  // A page and its script in one go: /<name>.html and /<name>.js.
  void serve_page(std::string_view name, std::string script);
  void on(std::string command, Command handler);
  // A command answered at once with `value`.
  void answer(std::string command, nlohmann::ordered_json value = nullptr);
  // Serves the page `name`, which invokes "ready"; `work` then runs on a thread of its own, as a
  // task command does, with the calling window. run() returns once it has ended.
  void serve_ready_page(std::string_view name,
                        std::function<void(platform::App&, platform::WindowPtr)> work);

  // Every command the pages invoked, in order. A command "report" nobody registered ends the
  // run; its arguments are report().
  const std::vector<std::string>& commands() const { return commands_seen_; }
  const nlohmann::json& report() const { return report_; }

  // The window "main" showing `page`, with the given permission set operations.
  platform::HostConfig config(std::string page, std::vector<std::string> operations = {}) const;

  // Runs the real host; the hooks get the commands registered with on(). A run that has not
  // ended after a generous guard period is ended with code 99 and fails the test.
  Result<int> run(platform::HostConfig config, platform::Hooks hooks = {});

  // Valid from the first on_setup on, for the life of the harness.
  platform::App& app() { return *app_; }
  // Answers the call with null and ends the run (the usual last command of a page).
  static bool finish(platform::App& app, platform::Invocation& call);

 private:
  std::map<std::string, std::string, std::less<>> files_;
  std::map<std::string, std::string, std::less<>> policies_;
  std::map<std::string, Command, std::less<>> commands_;
  std::vector<std::string> commands_seen_;
  nlohmann::json report_;
  std::filesystem::path data_directory_;
  std::vector<std::jthread> workers_;
  platform::WebKitHost host_;
  platform::App* app_ = nullptr;
};

}  // namespace kivo::test_support

/*
 * Runs the host against pages and command handlers kept in memory. serve, serve_with_policy and
 * serve_page fill the maps that the scheme handler from config reads on each request, and on and
 * answer fill the commands that run's default command hook consults. run wraps the setup hook so
 * that it records the app and starts a hang guard, then runs the host and joins the workers
 * started by serve_ready_page. A "report" command stores its arguments and ends the run with code
 * 0. Each harness gets its own temporary data directory, which is removed when the harness is
 * destroyed.
 */
#include "host_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>


namespace kivo::test_support {
namespace {

// Only a hang guard. A run that works ends in about a second on a quiet machine; a loaded one
// (parallel builds, sanitizers, a web process started for every run) has been seen to take
// twenty times that. The guard stays well inside the test program's own time limit.
constexpr auto kHangGuard = std::chrono::minutes(3);

// Chooses the type by extension alone: ".html" and ".js" are known, and anything else is sent as
// text/plain.
std::string content_type_of(std::string_view path) {
  if (path.ends_with(".html")) {
    return "text/html";
  }
  if (path.ends_with(".js")) {
    return "text/javascript";
  }
  return "text/plain";
}

}  // namespace

// For the name "main", a page titled "main" whose head holds extra_head and then a script loading
// "/main.js".
std::string page_loading_script(std::string_view name, std::string_view extra_head) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(name) +
         "</title>" + std::string(extra_head) + "<script src=\"/" + std::string(name) +
         ".js\"></script></head><body><h1>" + std::string(name) + "</h1></body></html>";
}

HostHarness::HostHarness() {
  // The process id together with a counter that is never reset gives each harness its own
  // directory, both within this process and next to other test processes.
  static int counter = 0;
  data_directory_ = std::filesystem::temp_directory_path() /
                    ("kivo-host-test-" + std::to_string(::getpid()) + "-" +
                     std::to_string(++counter));
}

HostHarness::~HostHarness() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing, for example when the directory was
  // never created.
  std::filesystem::remove_all(data_directory_, ignored);
}

void HostHarness::serve(std::string path, std::string body) {
  files_[std::move(path)] = std::move(body);
}

void HostHarness::serve_with_policy(std::string path, std::string body, std::string policy) {
  // The policy is keyed by the same path the page is served at, so config's handler can find it
  // for that HTML file.
  policies_[path] = std::move(policy);
  serve(std::move(path), std::move(body));
}

void HostHarness::serve_page(std::string_view name, std::string script) {
  serve("/" + std::string(name) + ".html", page_loading_script(name));
  serve("/" + std::string(name) + ".js", std::move(script));
}

void HostHarness::on(std::string command, Command handler) {
  commands_[std::move(command)] = std::move(handler);
}

void HostHarness::answer(std::string command, nlohmann::ordered_json value) {
  on(std::move(command), [value = std::move(value)](platform::Invocation& call) {
    call.reply.json(value);
    return true;
  });
}

void HostHarness::serve_ready_page(std::string_view name,
                                   std::function<void(platform::App&, platform::WindowPtr)> work) {
  serve_page(name, "window.__KIVO_HOST__.invoke('ready');");
  // The handler answers "ready" at once and runs the work on a worker thread, so the UI thread is
  // not held up; run joins these threads after the host returns.
  on("ready", [this, work = std::move(work)](platform::Invocation& call) {
    call.reply.json(nullptr);
    workers_.emplace_back([this, work, window = call.window] { work(*app_, window); });
    return true;
  });
}

platform::HostConfig HostHarness::config(std::string page,
                                         std::vector<std::string> operations) const {
  platform::HostConfig config;
  config.identifier = "com.kivousb.test";
  config.data_directory = data_directory_;
  config.scheme_handler = [this](std::string_view path) {
    const auto found = files_.find(path);
    // An unknown path gets a 404 with the body "missing".
    if (found == files_.end()) {
      return platform::SchemeResponse{.status = 404, .content_type = "text/plain",
                                      .headers = {}, .body = "missing"};
    }
    platform::SchemeResponse response{.status = 200, .content_type = content_type_of(path),
                                      .headers = {}, .body = found->second};
    // Only HTML pages get a Content-Security-Policy header: their own from serve_with_policy, or
    // kStrictPolicy otherwise.
    if (path.ends_with(".html")) {
      const auto policy = policies_.find(path);
      response.headers.emplace_back(
          "Content-Security-Policy",
          policy != policies_.end() ? policy->second : std::string(kStrictPolicy));
    }
    return response;
  };
  config.permissions.push_back(platform::PermissionSet{
      .name = "test", .windows = {"main"}, .operations = std::move(operations)});
  config.windows.push_back(platform::WindowSpec{.label = "main",
                                                .page = std::move(page),
                                                .title = "Kivo test",
                                                .size = {640, 480},
                                                .min_size = std::nullopt,
                                                .visible = true,
                                                .decorations = true,
                                                .resizable = true,
                                                .transparent = false,
                                                .center = true,
                                                .focus = true});
  return config;
}

Result<int> HostHarness::run(platform::HostConfig config, platform::Hooks hooks) {
  std::mutex mutex;
  std::condition_variable_any ended;
  bool hung = false;
  auto setup = std::move(hooks.on_setup);
  std::jthread guard;
  hooks.on_setup = [&](platform::App& app) -> Result<void> {
    app_ = &app;
    guard = std::jthread([&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      // The predicate never holds, so the wait ends only when the guard's time runs out or a stop
      // is requested. The app is made to exit with 99 only when the time ran out without a stop.
      if (!ended.wait_for(lock, stop, kHangGuard, [] { return false; })) {
        if (!stop.stop_requested()) {
          hung = true;
          app.exit(99);
        }
      }
    });
    // The caller's own setup hook runs after app_ is set and the guard has started.
    return setup ? setup(app) : Result<void>{};
  };
  // The default command hook is installed only when the caller gave none. Registered commands come
  // first, then "report", and anything else is refused.
  if (!hooks.on_command) {
    hooks.on_command = [this](platform::Invocation& call) {
      commands_seen_.push_back(call.command);
      const auto found = commands_.find(call.command);
      if (found != commands_.end()) {
        return found->second(call);
      }
      if (call.command == "report") {
        report_ = call.args;
        return finish(*app_, call);
      }
      return false;
    };
  }
  auto result = host_.run(std::move(config), std::move(hooks));
  // The workers are joined before the guard is stopped, so work still running after the host
  // returned stays under the hang guard.
  workers_.clear();
  if (guard.joinable()) {
    guard.request_stop();
    guard.join();
  }
  // A run that hung is reported as a test failure, but its result is still returned.
  EXPECT_FALSE(hung) << "the host run did not end";
  return result;
}

bool HostHarness::finish(platform::App& app, platform::Invocation& call) {
  call.reply.json(nullptr);
  app.exit(0);
  return true;
}

}  // namespace kivo::test_support

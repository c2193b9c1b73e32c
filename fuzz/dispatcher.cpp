// A page's call as the web-view bridge hands it over: the message {"command", "args", and here
// "window" to pick the calling window} read as JSON, then the command hook's dispatch on the
// user-interface thread of a headless host, a signed-in technician's shell and the program's
// command table with every body replaced by one that only answers (the bodies' own work is not
// what is read here).
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_test_support.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "platform/host.h"
#include "support/fake_host.h"
#include "support/temp_platform.h"

using namespace kivo;

namespace {

platform::ReplyBody answering_body(app::CommandCall& call) {
  return nlohmann::ordered_json{{"ran", call.command}};
}

app::CommandTable answering_table() {
  app::CommandTable table = app::command_table();
  for (auto& row : table) row.body = answering_body;
  return table;
}

struct Setup {
  test_support::TempPlatform platform{test_support::TestClock::manual};
  app::test::ManualRuntime runtime;
  std::shared_ptr<app::Shell> shell = app::test::make_shell(core::Edition::technician, runtime);
  app::CommandTable table = answering_table();
  test_support::FakeHost host;

  Setup() {
    app::test::sign_in(*shell->states.get<account::AuthState>());
    platform::Hooks hooks;
    hooks.on_setup = [this](platform::App& app) {
      shell->app = &app;
      return Result<void>{};
    };
    if (!host.start(app::test::test_host_config(), std::move(hooks))) __builtin_trap();
  }
  ~Setup() {
    host.app().exit(0);
    host.wait();
    runtime.shutdown();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  auto message = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return 0;
  const auto command = message.find("command");
  const auto args = message.find("args");
  const auto label = message.find("window");
  if (command == message.end() || !command->is_string()) return 0;
  if (args != message.end() && !args->is_object()) return 0;

  auto window = setup.host.app().window(
      label != message.end() && *label == "remote-viewer" ? "remote-viewer" : "main");
  std::promise<void> answered;
  platform::Invocation call{
      .command = command->get<std::string>(),
      .args = args != message.end() ? *args : nlohmann::json::object(),
      .window = std::move(window),
      .reply = platform::Reply([&answered](platform::ReplyBody) { answered.set_value(); })};
  std::promise<void> dispatched;
  (void)setup.host.app().run_on_ui([&] {
    if (!app::dispatch_command(*setup.shell, setup.table, setup.host.app(), call) &&
        call.reply.pending()) {
      call.reply.error(Error(std::string("unknown")));
    }
    dispatched.set_value();
  });
  dispatched.get_future().wait();
  setup.runtime.run_pending();
  answered.get_future().wait();
  return 0;
}

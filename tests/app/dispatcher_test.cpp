// The command dispatcher, derived from the program's own table: the edition gate over every
// name in both editions, argument checks before any body runs, window commands answered on the
// user-interface thread before the hook returns, task commands off it, one answer per call, and
// "frontend_ready" routed by the calling window's label.
#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/update_state.h"

#include "account/auth_state.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/sentences.h"
#include "app/startup.h"
#include "app/startup_gate.h"
#include "app_test_support.h"
#include "pairing/pairing_state.h"
#include "remote/remote_state.h"
#include "support/fake_host.h"
#include "support/service_double.h"
#include "support/temp_platform.h"

namespace kivo::app {
namespace {

using core::Edition;
using test_support::ReplyRecord;

// The same sentence comes from the technician gate and from the client's own session-creating
// bodies, as the built-areas test shows.
constexpr std::string_view kSessionSentence = "Entre com sua conta de técnico.";

// What a recording body saw.
struct BodyRun {
  std::string command;
  bool on_ui_thread = false;
  nlohmann::json args;
  std::uint16_t states = 0;  // the Receives bits of the states it was handed
};

// This vector is global because bodies run both on the user-interface thread and on pool threads.
// Every access goes through runs_mutex.
std::mutex runs_mutex;
std::vector<BodyRun> runs;

// body_runs() returns a copy taken under the lock, so callers can iterate while bodies may still
// be recording.
std::vector<BodyRun> body_runs() {
  std::lock_guard lock(runs_mutex);
  return runs;
}

void clear_body_runs() {
  std::lock_guard lock(runs_mutex);
  runs.clear();
}

// Each non-null state pointer in the call sets its Receives bit. For example, a call given only
// pairing and remote records receives_pairing | receives_remote. The body also records whether it
// ran on the UI thread and answers {"ran": command}.
platform::ReplyBody recording_body(CommandCall& call) {
  std::uint16_t states = 0;
  if (call.pairing) states |= receives_pairing;
  if (call.auth) states |= receives_auth;
  if (call.remote) states |= receives_remote;
  if (call.viewer) states |= receives_viewer;
  if (call.saved) states |= receives_saved;
  if (call.update) states |= receives_update;
  {
    std::lock_guard lock(runs_mutex);
    runs.push_back({std::string(call.command), call.app->is_ui_thread(), call.args, states});
  }
  return nlohmann::ordered_json{{"ran", call.command}};
}

// The program's table with every body replaced by the recording one.
CommandTable recording_table() {
  // The body is the only part replaced, so names, access, thread placement, argument specs and
  // Receives bits stay those of the real program.
  CommandTable table = command_table();
  for (auto& row : table) row.body = recording_body;
  return table;
}

// valid_value() returns a value each argument type accepts. An optional boolean gets an explicit
// false, so the body runs with it present.
nlohmann::json valid_value(ArgType type) {
  switch (type) {
    case ArgType::text:
      return "x";
    case ArgType::boolean:
      return true;
    case ArgType::number:
      return 3;
    case ArgType::object:
      return nlohmann::json::object();
    case ArgType::optional_boolean:
      return false;
  }
  // This is reached only for an ArgType value outside the listed enumerators.
  return nullptr;
}

// Each wrong value is the right content in the wrong JSON type, such as the string "true" for a
// boolean or "3" for a number. A refusal therefore proves the checks do not coerce.
nlohmann::json wrong_value(ArgType type) {
  switch (type) {
    case ArgType::text:
      return 1;
    case ArgType::boolean:
      return "true";
    case ArgType::number:
      return "3";
    case ArgType::object:
      return nlohmann::json::array();
    case ArgType::optional_boolean:
      return "false";
  }
  return nullptr;
}

// valid_args() fills every declared key with a valid value. The argument tests start from this
// object and then remove, null or spoil a single key.
nlohmann::json valid_args(const CommandSpec& row) {
  nlohmann::json args = nlohmann::json::object();
  for (const auto& arg : row.args) args[std::string(arg.key)] = valid_value(arg.type);
  return args;
}

// Row Receives flags may carry more than these six bits, so comparisons against recorded states
// mask with this value.
constexpr std::uint16_t kStateBits = receives_pairing | receives_auth | receives_remote |
                                     receives_viewer | receives_saved | receives_update;

// A host running the dispatcher over a table, with a shell of the edition.
class DispatchHarness {
 public:
  // host_ is the last member, so the table, shell and mutex that the hooks capture through this
  // already exist when the host starts calling them.
  DispatchHarness(Edition edition, CommandTable table, Runtime& runtime)
      : table_(std::move(table)), shell_(test::make_shell(edition, runtime)) {
    platform::Hooks hooks;
    // The setup hook stores the app in the shell before any command arrives. dispatch_command
    // later loads it from there.
    hooks.on_setup = [this](platform::App& app) {
      shell_->app = &app;
      return Result<void>{};
    };
    // After dispatch returns, the hook records whether the reply was still open. Window commands
    // must have answered by then; task commands may answer later from the pool.
    hooks.on_command = [this](platform::Invocation& call) {
      const bool handled = dispatch_command(*shell_, table_, *shell_->app.load(), call);
      std::lock_guard lock(mutex_);
      pending_after_hook_[call.command] = call.reply.pending();
      return handled;
    };
    // The constructor throws, so a harness whose host never started is not used by the test.
    if (!host_.start(test::test_host_config(), std::move(hooks))) {
      throw std::runtime_error("the fake host did not start");
    }
  }
  // The host is told to exit and is waited on before the members go away, because the hooks still
  // refer to this harness.
  ~DispatchHarness() {
    host_.app().exit(0);
    host_.wait();
  }

  ReplyRecord call(std::string name, nlohmann::json args = nlohmann::json::object(),
                   std::string_view label = "main") {
    // The call blocks on the reply future, so each call finishes before the next one starts.
    return host_.invoke(label, std::move(name), std::move(args)).get();
  }

  // Whether the call's reply was still unanswered when the hook returned.
  bool pending_after_hook(const std::string& name) {
    host_.sync();  // the reply can reach the page before the hook has returned
    std::lock_guard lock(mutex_);
    // at() throws if the name was never dispatched through this harness.
    return pending_after_hook_.at(name);
  }

  Shell& shell() { return *shell_; }
  test_support::FakeHost& host() { return host_; }

 private:
  CommandTable table_;
  std::shared_ptr<Shell> shell_;
  std::mutex mutex_;
  std::map<std::string, bool> pending_after_hook_;
  test_support::FakeHost host_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The run record is global, so each test starts from an empty record, whatever earlier tests
  // left in it.
  DispatcherTest() { clear_body_runs(); }

  // The manual clock gives the update test a fixed "now" for last_checked.
  test_support::TempPlatform platform_{test_support::TestClock::manual};
  // These four pool threads run the task commands off the UI thread.
  PoolRuntime runtime_{4};
};

TEST(CommandTableTest, HoldsTheFiftyFiveCommandsTwelveOnTheWindowThreadAndTheOpenList) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 55U);
  std::set<std::string_view> names;
  std::set<std::string_view> open;
  std::size_t on_window = 0;
  for (const auto& row : table) {
    names.insert(row.name);
    if (row.access == Access::open) open.insert(row.name);
    if (row.runs == Runs::window) ++on_window;
    EXPECT_NE(row.body, nullptr) << row.name;
  }
  // The set of names matches the table's size only when no name repeats.
  EXPECT_EQ(names.size(), 55U) << "names are unique";
  EXPECT_EQ(on_window, 12U);
  EXPECT_EQ(open, (std::set<std::string_view>{
                      "frontend_ready", "get_environment", "auth_status", "auth_login",
                      "auth_logout", "auth_remembered", "set_login_mode", "check_for_update",
                      "open_site", "install_update", "end_session", "remote_stop",
                      "remote_sharing_cancel", "cleanup_usb", "remote_window_close",
                      "unshare_usb_device", "detach_usb_device"}));
}

// Only the exact word "technician" turns the gate on; another case, a trailing space or an empty
// word does not. Under that word, a name the table lacks, including a case variant of a real one,
// counts as gated.
TEST(CommandTableTest, OnlyTheTechnicianWordGatesAndUnknownNamesAreGated) {
  const auto& table = command_table();
  EXPECT_TRUE(command_needs_technician_session(table, "technician", "create_network"));
  EXPECT_FALSE(command_needs_technician_session(table, "technician", "auth_login"));
  EXPECT_TRUE(command_needs_technician_session(table, "technician", "no_such_command"));
  EXPECT_TRUE(command_needs_technician_session(table, "technician", "Auth_Login"));
  for (const auto* word : {"client", "Technician", "technician ", ""}) {
    EXPECT_FALSE(command_needs_technician_session(table, word, "create_network")) << word;
    EXPECT_FALSE(command_needs_technician_session(table, word, "no_such_command")) << word;
  }
}

// Every name of the table, and names the table does not know, in both editions, signed in or
// not: who is refused by the gate, who runs, who is unknown.
TEST_F(DispatcherTest, GateTableOverEveryNameInBothEditions) {
  // Each entry differs from a real name only by case, a trailing space or newline, or emptiness.
  // Matching must be exact for these to count as unknown.
  const std::vector<std::string> unknown = {"no_such_command", "Get_Environment",
                                            "GET_ENVIRONMENT", "frontend_ready ", "auth_login\n",
                                            ""};
  struct Setting {
    Edition edition;
    bool signed_in;
  };
  // A signed-in client is not tried, because the client edition has no gate to open.
  for (const auto setting : {Setting{Edition::technician, false}, Setting{Edition::technician, true},
                             Setting{Edition::client, false}}) {
    clear_body_runs();
    DispatchHarness harness(setting.edition, recording_table(), runtime_);
    if (setting.signed_in) test::sign_in(*harness.shell().states.get<account::AuthState>());
    // The gate is closed only in the technician edition without a session.
    const bool gate_closed = setting.edition == Edition::technician && !setting.signed_in;
    std::vector<std::string> expected_runs;
    for (const auto& row : command_table()) {
      const auto reply = harness.call(std::string(row.name), valid_args(row));
      const std::string context = std::string(row.name) + (gate_closed ? " (no session)" : "");
      // Rows marked open run even while the gate is closed; only gated rows get the session
      // sentence.
      if (gate_closed && row.access == Access::gated) {
        EXPECT_EQ(reply.error(), kSessionSentence) << context;
      } else {
        ASSERT_TRUE(reply.is_json()) << context << ": " << reply.error();
        EXPECT_EQ(reply.json(), (nlohmann::ordered_json{{"ran", row.name}})) << context;
        expected_runs.emplace_back(row.name);
      }
    }
    for (const auto& name : unknown) {
      const auto reply = harness.call(name);
      // While the gate is closed, the session refusal is given before the name is looked up, so
      // unknown names get it too.
      EXPECT_EQ(reply.error(), gate_closed ? std::string(kSessionSentence)
                                           : platform::unknown_command_sentence(name))
          << "'" << name << "'";
    }
    std::vector<std::string> ran;
    for (const auto& run : body_runs()) ran.push_back(run.command);
    // Both lists are sorted before comparing, so the check is about which bodies ran, not the
    // order they were recorded in.
    std::ranges::sort(ran);
    std::ranges::sort(expected_runs);
    EXPECT_EQ(ran, expected_runs);
  }
}

TEST_F(DispatcherTest, ArgumentsOfTheWrongTypeOrMissingAreRefusedWithoutRunningTheBody) {
  DispatchHarness harness(Edition::client, recording_table(), runtime_);
  std::vector<std::string> expected_runs;
  for (const auto& row : command_table()) {
    for (const auto& arg : row.args) {
      const std::string refusal = argument_error_sentence(row.name, arg.key);
      // A missing or null optional boolean counts as false: the body runs.
      const bool optional = arg.type == ArgType::optional_boolean;
      auto missing = valid_args(row);
      missing.erase(std::string(arg.key));
      auto null_value = valid_args(row);
      null_value[std::string(arg.key)] = nullptr;
      for (const auto& args : {missing, null_value}) {
        const auto reply = harness.call(std::string(row.name), args);
        if (optional) {
          EXPECT_TRUE(reply.is_json()) << row.name << " " << args.dump();
          expected_runs.emplace_back(row.name);
        } else {
          EXPECT_EQ(reply.error(), refusal) << args.dump();
        }
      }
      auto mistyped = valid_args(row);
      mistyped[std::string(arg.key)] = wrong_value(arg.type);
      // The wrong type is refused for every argument type, optional booleans included.
      EXPECT_EQ(harness.call(std::string(row.name), mistyped).error(), refusal);
    }
  }
  std::vector<std::string> ran;
  for (const auto& run : body_runs()) ran.push_back(run.command);
  EXPECT_EQ(ran, expected_runs);
  // Each optional boolean argument adds two runs, one missing and one null. Two auth_login entries
  // therefore mean the table holds exactly one such argument, and it belongs to auth_login.
  EXPECT_EQ(expected_runs, (std::vector<std::string>{"auth_login", "auth_login"}));
  EXPECT_EQ(argument_error_sentence("detach_usb_device", "port"),
            "O comando detach_usb_device recebeu o argumento port ausente ou com tipo inválido.");
}

TEST_F(DispatcherTest, WindowCommandsAnswerOnTheUiThreadBeforeTheHookReturnsTasksRunOffIt) {
  DispatchHarness harness(Edition::client, recording_table(), runtime_);
  for (const auto& row : command_table()) {
    auto args = valid_args(row);
    args["extra"] = "ignored";  // unknown keys do not matter
    ASSERT_TRUE(harness.call(std::string(row.name), args).is_json()) << row.name;
    // Only window commands have to be answered before the hook returns. Task commands may still be
    // pending at that point.
    if (row.runs == Runs::window) {
      EXPECT_FALSE(harness.pending_after_hook(std::string(row.name))) << row.name;
    }
  }
  const auto seen = body_runs();
  ASSERT_EQ(seen.size(), command_table().size());
  for (const auto& run : seen) {
    const auto* row = find_command(command_table(), run.command);
    ASSERT_NE(row, nullptr);
    // A body ran on the UI thread exactly when its row says Runs::window.
    EXPECT_EQ(run.on_ui_thread, row->runs == Runs::window) << run.command;
    // Each body gets exactly the states of its row, and its arguments.
    EXPECT_EQ(run.states, row->receives & kStateBits) << run.command;
    EXPECT_EQ(run.args["extra"], "ignored") << run.command;
  }
  // One answer per call.
  const auto calls = harness.host().invocations();
  EXPECT_EQ(calls.size(), command_table().size());
  for (const auto& call : calls) EXPECT_TRUE(call.reply.has_value()) << call.command;
}

TEST_F(DispatcherTest, AStateThatIsNotRegisteredRefusesTheCall) {
  const CommandTable table = recording_table();
  // A shell with only the pairing state: the row's RemoteState is missing.
  auto shell = std::make_shared<Shell>(Edition::client, runtime_);
  shell->states.manage("PairingState", test::test_pairing_state(Edition::client));
  test_support::FakeHost host;
  platform::Hooks hooks;
  hooks.on_setup = [&](platform::App& app) {
    shell->app = &app;
    return Result<void>{};
  };
  hooks.on_command = [&](platform::Invocation& call) {
    return dispatch_command(*shell, table, *shell->app.load(), call);
  };
  ASSERT_TRUE(host.start(test::test_host_config(), hooks));
  // The record is cleared after the host starts, so only what remote_status triggers is checked.
  clear_body_runs();
  EXPECT_EQ(host.invoke("main", "remote_status").get().error(),
            state_error_sentence("remote_status", "RemoteState"));
  EXPECT_TRUE(body_runs().empty());
  // The host is stopped before the locals that its hooks capture by reference go out of scope.
  host.app().exit(0);
  host.wait();
}

TEST_F(DispatcherTest, TheTransferStatusAnswersOnlyTheTechniciansViewer) {
  // The real table is used here, so the refusal comes from the commands' own bodies in the client
  // edition.
  DispatchHarness harness(Edition::client, command_table(), runtime_);
  for (const auto* name : {"remote_sharing_status", "remote_sharing_cancel"}) {
    EXPECT_EQ(harness.call(name).error(), "Abra o controle pela janela REMOTO.") << name;
  }
}

TEST_F(DispatcherTest, AUsbipPortIsAWholeNumberUpTo255) {
  DispatchHarness harness(Edition::technician, command_table(), runtime_);
  const std::string refusal = argument_error_sentence("detach_usb_device", "port");
  // 256 is one past the limit, -1 is negative and 2.5 is not whole. Each is refused with the same
  // argument sentence as a missing port.
  for (const nlohmann::json& port : {nlohmann::json(256), nlohmann::json(-1), nlohmann::json(2.5)}) {
    EXPECT_EQ(harness.call("detach_usb_device", {{"port", port}}).error(), refusal) << port;
  }
  // Port 3 passes to the body, which finds no session.
  EXPECT_EQ(harness.call("detach_usb_device", {{"port", 3}}).error(), "Não há sessão USB ativa.");
}

// A newer version known from a fresh verified manifest: no session starts, before any request.
TEST_F(DispatcherTest, AKnownNewerVersionRefusesNewSessionsThroughTheTable) {
  // know_newer() marks an update as available and stamps last_checked with the manual clock's
  // current time, so the known version counts as fresh.
  const auto know_newer = [this](Shell& shell) {
    auto& updates = *shell.states.get<update::UpdateState>();
    updates.update_available = true;
    updates.latest_version = "0.2.23";
    updates.last_checked = platform_.manual_clock().now();
  };
  const std::string refused = "Há uma versão mais nova do Vimbo (0.2.23). Atualize para continuar.";
  {
    DispatchHarness harness(Edition::technician, command_table(), runtime_);
    test::sign_in(*harness.shell().states.get<account::AuthState>());
    know_newer(harness.shell());
    // The technician is signed in, so the gate is open and this refusal comes from the known newer
    // version.
    EXPECT_EQ(harness.call("create_network").error(), refused);
    EXPECT_EQ(harness.call("create_remote_network").error(), refused);
  }
  DispatchHarness harness(Edition::client, command_table(), runtime_);
  know_newer(harness.shell());
  EXPECT_EQ(harness.call("join_network", {{"code", "12345"}}).error(), refused);
}

TEST_F(DispatcherTest, CommandsOfTheBuiltAreasReachTheirBodies) {
  {
    DispatchHarness harness(Edition::client, command_table(), runtime_);
    // With nothing remembered, auth_remembered answers null, not an error.
    EXPECT_TRUE(harness.call("auth_remembered").json().is_null());
    const auto status = harness.call("auth_status");
    ASSERT_TRUE(status.is_json()) << status.error();
    EXPECT_EQ(status.json()["status"], "signed_out");
    // The client has no gate: creating a session is refused by its own body.
    EXPECT_EQ(harness.call("create_network").error(), kSessionSentence);
    EXPECT_EQ(harness.call("create_remote_network").error(), kSessionSentence);
    const auto activation = harness.call("activate_vpn");
    ASSERT_TRUE(activation.is_error());
    EXPECT_EQ(activation.error(), "Crie ou entre em uma sessão antes de ativar a VPN.");
    // The answer follows the service: online only while it answers its health check.
    auto& pairing_state = *harness.shell().states.get<pairing::PairingState>();
    {
      // The service double answers only within this block. After it ends, the URL is repointed to
      // a closed port.
      kivo::test::ServiceDouble service;
      pairing_state.service_url = service.url();
      const auto health = harness.call("server_status");
      ASSERT_TRUE(health.is_json()) << health.error();
      EXPECT_EQ(health.json()["online"], true);
      EXPECT_EQ(health.json()["message"], "Servidor seguro disponível.");
      // One server_status call makes exactly one request to the service.
      EXPECT_EQ(service.request_count(), 1U);
    }
    // Nothing listens on the closed port, so the health check fails. The reply is still JSON, with
    // online set to false.
    pairing_state.service_url = "https://127.0.0.1:" + std::to_string(kivo::test::closed_port());
    const auto health = harness.call("server_status");
    ASSERT_TRUE(health.is_json()) << health.error();
    EXPECT_EQ(health.json()["online"], false);
    // No session: nothing to show and nothing to end.
    EXPECT_TRUE(harness.call("get_session_status").json().is_null());
    const auto components = harness.call("usbip_environment");
    ASSERT_TRUE(components.is_json()) << components.error();
    // Without fake programs in this test, the components are reported as unverified rather than as
    // an error.
    EXPECT_EQ(components.json()["compatibility"], "unverified");
    // No USB enumerator in the test platform: the open-failure sentence with code 0.
    EXPECT_EQ(harness.call("list_usb_devices").error(),
              "Falha ao consultar dispositivos USB (Windows 0).");
    EXPECT_TRUE(harness.call("end_session").json().is_null());
    // The saved-access commands reach their bodies, which refuse by edition and state.
    EXPECT_EQ(harness.call("saved_machines_list").error(), "A lista de máquinas pertence ao Técnico.");
    EXPECT_EQ(harness.call("saved_access_grant", {{"sessionId", "x"}}).error(),
              "Conecte-se ao Técnico pelo REMOTO antes de permitir acesso futuro.");
    EXPECT_EQ(harness.call("saved_access_remove", {{"id", "x"}}).error(), "Máquina inválida.");
  }
  {
    DispatchHarness harness(Edition::technician, command_table(), runtime_);
    test::sign_in(*harness.shell().states.get<account::AuthState>());
    // Signed in as technician, joining is refused by edition, not by the gate.
    EXPECT_EQ(harness.call("join_network", {{"code", "12345"}}).error(),
              "Esta ação não está disponível nesta edição do aplicativo.");
    const auto answer = harness.call("answer_session", {{"approve", true}});
    ASSERT_TRUE(answer.is_error());
    // Approving needs a session of its own, which this fresh shell does not have.
    EXPECT_EQ(answer.error(), "Crie uma sessão antes de responder a uma solicitação.");
  }
}

TEST_F(DispatcherTest, FrontendReadyIsRoutedByTheCallingWindowsLabel) {
  test::ManualRuntime manual;
  // The manual runtime replaces the pool runtime for this harness.
  DispatchHarness harness(Edition::technician, command_table(), manual);
  const auto gate = harness.shell().states.get<StartupGate>();

  // The viewer's readiness belongs to remote desktop and leaves the main window's watch alone: a
  // viewer bound to no attendance is refused.
  EXPECT_EQ(harness.call("frontend_ready", {}, "remote-viewer").error(),
            "A janela do atendimento não está disponível.");
  // sync() lets any work the call queued on the UI thread finish before window and gate state are
  // read.
  harness.host().sync();
  EXPECT_FALSE(gate->ready);
  EXPECT_FALSE(harness.host().window_state("main")->visible);

  const auto reply = harness.call("frontend_ready", {}, "main");
  ASSERT_TRUE(reply.is_json());
  EXPECT_TRUE(reply.json().is_null());
  harness.host().sync();
  // Readiness from "main" both opens the startup gate and shows the main window, while the viewer
  // window stays hidden.
  EXPECT_TRUE(gate->ready);
  EXPECT_TRUE(harness.host().window_state("main")->visible);
  EXPECT_FALSE(harness.host().window_state("remote-viewer")->visible);
}

}  // namespace
}  // namespace kivo::app

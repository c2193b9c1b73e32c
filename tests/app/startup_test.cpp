// Start-up: the diagnostic modes before everything else, the exit codes of every way the start
// can end, the registration order of the states and the resident decision.
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/sentences.h"
#include "app/startup.h"
#include "app/startup_gate.h"
#include "app_test_support.h"
#include "core/journal.h"
#include "saved/saved_state.h"
#include "support/fake_host.h"
#include "support/temp_platform.h"

namespace kivo::app {
namespace {

using Args = std::vector<std::string>;
using core::Edition;

// A host that records what it was given and answers at once, without a loop.
class RecordingHost final : public platform::Host {
 public:
  // run() returns at once with the canned answer and keeps the config and hooks, so a test can
  // replay them later on a FakeHost.
  Result<int> run(platform::HostConfig given_config, platform::Hooks given_hooks) override {
    ran = true;
    config = std::move(given_config);
    hooks = std::move(given_hooks);
    return answer;
  }

  bool ran = false;
  platform::HostConfig config;
  platform::Hooks hooks;
  // A value of 0 is a normal end; an error value makes the start end with code 101 in the exit
  // cases.
  Result<int> answer = 0;
};

// Every dependency of run() is a lambda that appends its step to calls_ and returns a fixture
// field, so tests choose each outcome and check which steps ran and in what order.
class StartupTest : public ::testing::Test {
 public:
  StartupTest() {
    // run() fixes the current edition, so it is reset here, in the destructor, and before every
    // repeated start inside a test.
    core::test_hooks::reset_edition_for_tests();
    ::setenv("COMPUTERNAME", "BANCADA-01", 1);
    deps_.out = &out_;
    deps_.err = &err_;
    // The update check records the edition it was given and always reports up_to_date with version
    // 0.2.22.
    deps_.diagnostics.check_update = [this](update::UpdateState&, std::string_view edition) {
      calls_.push_back("check_update:" + std::string(edition));
      return update::UpdateStatus{.status = update::UpdateWord::up_to_date, .version = "0.2.22"};
    };
    // The report call records the edition and the dumped summary it received, then returns
    // report_, which is either text or an error.
    deps_.diagnostics.diagnostics_report = [this](std::string_view edition,
                                                  const nlohmann::json& summary) {
      calls_.push_back("report:" + std::string(edition) + ":" + summary.dump());
      return report_;
    };
    deps_.diagnostics.list_usb_devices = [this] {
      calls_.push_back("devices");
      return devices_;
    };
    deps_.diagnostics.usbip_environment = [this] {
      calls_.push_back("usbip");
      return nlohmann::json{{"usbipd", {{"version", "5.3.0"}, {"installed", true}}}};
    };
    deps_.ensure_elevated = [this](std::span<const std::string>) {
      calls_.push_back("elevation");
      return elevation_;
    };
    // Message boxes are collected instead of shown; each exit case compares them against the
    // sentences it expects.
    deps_.show_permission_message = [this](std::string_view text) { boxes_.emplace_back(text); };
    deps_.acquire_single_instance = [this] {
      calls_.push_back("instance");
      return instance_;
    };
    deps_.remove_saved_access = [this] {
      calls_.push_back("remove");
      return removal_;
    };
    // When saved_ok_ is false, the state fails with the protection sentence. Otherwise
    // has_active_grants comes from active_grants_, which is what the resident decision reads.
    deps_.new_saved_machines_state =
        [this](std::string_view edition) -> Result<std::shared_ptr<saved::SavedMachinesState>> {
      calls_.push_back("saved:" + std::string(edition));
      if (!saved_ok_) return error_from_static("Não foi possível proteger as autorizações neste Windows.");
      auto state = std::make_shared<saved::SavedMachinesState>();
      state->has_active_grants = active_grants_;
      return state;
    };
    deps_.new_pairing_state =
        [this](std::string_view edition) -> Result<std::shared_ptr<pairing::PairingState>> {
      calls_.push_back("pairing:" + std::string(edition));
      if (!pairing_ok_) return error_from_static("certificado inválido");
      // A failure here is reported with the embedded-certificate prefix, as the aborted-start test
      // checks.
      return test::test_pairing_state(edition == "client" ? Edition::client : Edition::technician);
    };
    deps_.build_context = [this]() -> Result<platform::HostConfig> {
      if (!context_ok_) return error_from_static("sem páginas");
      return test::test_host_config(false);
    };
    // The work runs inline on the calling thread, so run() finishes synchronously. When thread_ok_
    // is false, no work runs and the error text becomes the end of the 8MiB stack sentence.
    deps_.context_thread = [this](std::function<void()> work) -> std::expected<void, std::string> {
      if (!thread_ok_) return std::unexpected(std::string("Resource temporarily unavailable"));
      work();
      return {};
    };
    deps_.host = &host_;
    deps_.runtime = &runtime_;
    deps_.on_shell_ready = [this](Shell& shell) { shell_ = &shell; };
  }
  ~StartupTest() override {
    core::test_hooks::reset_edition_for_tests();
    ::unsetenv("COMPUTERNAME");
  }

  int start(Edition edition, Args args) {
    // The program path is prepended as argv[0], so each test passes only the switches.
    args.insert(args.begin(), "/opt/kivo/kivo");
    return run(edition, args, deps_);
  }

  bool called(std::string_view what) const {
    // called() only checks that a step is present, not its position; exact order is checked by
    // comparing calls_ whole.
    return std::ranges::find(calls_, what) != calls_.end();
  }

  test_support::TempPlatform platform_{test_support::TestClock::manual};
  test::ManualRuntime runtime_;
  RecordingHost host_;
  std::ostringstream out_;
  std::ostringstream err_;
  StartupDeps deps_;
  std::vector<std::string> calls_;
  std::vector<std::string> boxes_;
  Shell* shell_ = nullptr;

  // The defaults make a plain successful start: elevated, first instance (a default
  // SingleInstance), removal succeeds, states and context are built and the host returns 0.
  Result<Elevated> elevation_ = Elevated::yes;
  Result<SingleInstance> instance_ = SingleInstance{};
  Result<void> removal_ = {};
  Result<std::string> report_ = std::string("{\n  \"report\": true\n}");
  Result<nlohmann::json> devices_ = nlohmann::json::array();
  bool saved_ok_ = true;
  bool active_grants_ = false;
  bool pairing_ok_ = true;
  bool context_ok_ = true;
  bool thread_ok_ = true;
};

// Each diagnostic mode answers kExitOk even though elevation would fail and another instance holds
// the guard: neither is asked, no host runs and no box appears, yet the edition is still fixed.
TEST_F(StartupTest, DiagnosticModesAnswerBeforeElevationAndTheSingleInstanceRule) {
  for (const auto* mode : {"--diagnose-update", "--diagnose-report", "--diagnose"}) {
    for (const auto edition : {Edition::technician, Edition::client}) {
      calls_.clear();
      core::test_hooks::reset_edition_for_tests();
      elevation_ = error_from_static("não elevado");
      instance_ = SingleInstance{.first = false, .guard = nullptr};
      EXPECT_EQ(start(edition, {mode}), kExitOk) << mode;
      EXPECT_FALSE(called("elevation")) << mode;
      EXPECT_FALSE(called("instance")) << mode;
      EXPECT_FALSE(host_.ran) << mode;
      EXPECT_TRUE(boxes_.empty()) << mode;
      EXPECT_EQ(core::current_edition(), edition);
    }
  }
}

// The switches are given weakest first, yet only --diagnose-update runs. Its one-line JSON goes to
// standard output, and no other diagnostic is asked.
TEST_F(StartupTest, OnlyTheStrongestDiagnosticModePrints) {
  EXPECT_EQ(start(Edition::client, {"--diagnose", "--diagnose-report", "--diagnose-update"}),
            kExitOk);
  EXPECT_EQ(out_.str(), "{\"status\":\"up_to_date\",\"version\":\"0.2.22\"}\n");
  EXPECT_EQ(calls_, (std::vector<std::string>{"check_update:client"}));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(StartupTest, ReportModePrintsTheReportOrItsSentenceOnStandardError) {
  EXPECT_EQ(start(Edition::technician, {"--diagnose-report", "--diagnose"}), kExitOk);
  EXPECT_EQ(out_.str(), "{\n  \"report\": true\n}\n");
  // --diagnose-report wins over --diagnose, and the report gets a summary with the role and the
  // state "unavailable".
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "report:technician:{\"role\":\"technician\",\"state\":\"unavailable\"}"}));

  // Output and edition are reset before the second start; a failing report still exits kExitOk,
  // with its sentence on standard error and nothing on standard output.
  out_.str("");
  core::test_hooks::reset_edition_for_tests();
  report_ = error_from_static("Não foi possível organizar o diagnóstico.");
  EXPECT_EQ(start(Edition::technician, {"--diagnose-report"}), kExitOk);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Não foi possível organizar o diagnóstico.\n");
}

TEST_F(StartupTest, DiagnoseprintsEveryKeyInByteOrderAtEveryLevel) {
  devices_ = nlohmann::json::parse(
      R"([{"vendorId":"18d1","name":"Pixel","interfaces":[{"zeta":1,"alpha":2}]}])");
  ASSERT_EQ(start(Edition::technician, {"--diagnose"}), kExitOk);
  const std::string printed = out_.str();
  ASSERT_TRUE(printed.ends_with("}\n"));
  const auto document = nlohmann::json::parse(printed);
  // nlohmann::json orders keys by bytes: re-printing changes nothing only if the output was
  // already in that order, indented by two spaces, at every level.
  EXPECT_EQ(printed, document.dump(2) + "\n");
  // Four keys: devices, environment, usbip and diagnosticsLogPath.
  EXPECT_EQ(document.size(), 4U);
  EXPECT_EQ(document["devices"][0]["interfaces"][0]["alpha"], 2);
  EXPECT_EQ(document["environment"]["computerName"], "BANCADA-01");
  EXPECT_EQ(document["environment"]["role"], "technician");
  EXPECT_EQ(document["environment"]["platform"], "windows");
  EXPECT_EQ(document["usbip"]["usbipd"]["version"], "5.3.0");
  const auto journal = core::diagnostics_journal_path();
  ASSERT_TRUE(journal);
  EXPECT_EQ(document["diagnosticsLogPath"], journal->string());
  // These checks confirm byte order at the top level (devices before diagnosticsLogPath) and
  // inside the environment (computerName before usbEnumeration).
  EXPECT_LT(printed.find("\"devices\""), printed.find("\"diagnosticsLogPath\""));
  EXPECT_LT(printed.find("\"computerName\""), printed.find("\"usbEnumeration\""));
}

// When the device list fails, only the environment and the error are printed, and usbip is never
// asked.
TEST_F(StartupTest, DiagnoseWithoutDevicesPrintsOnlyTheEnvironmentAndTheError) {
  devices_ = error_from_static("Não foi possível listar os dispositivos USB.");
  ASSERT_EQ(start(Edition::client, {"--diagnose"}), kExitOk);
  const auto document = nlohmann::json::parse(out_.str());
  EXPECT_EQ(out_.str(), document.dump(2) + "\n");
  EXPECT_EQ(document.size(), 2U);
  EXPECT_EQ(document["error"], "Não foi possível listar os dispositivos USB.");
  EXPECT_EQ(document["environment"]["role"], "client");
  EXPECT_FALSE(called("usbip"));
}

TEST_F(StartupTest, DiagnoseWithoutALocalDataFolderHasANullJournalPath) {
  // Without a local data folder the journal has no path, and the key is printed as null instead of
  // being left out.
  platform_.folders().local_app_data_path.reset();
  ASSERT_EQ(start(Edition::technician, {"--diagnose"}), kExitOk);
  EXPECT_TRUE(nlohmann::json::parse(out_.str())["diagnosticsLogPath"].is_null());
}

TEST_F(StartupTest, SwitchLookalikesGoOnToElevation) {
  // A switch must match exactly: a value, a different case, an extra or a missing character all
  // fall through to elevation. Relaunched then ends the start with kExitOk and nothing printed.
  for (const auto* lookalike : {"--diagnose=1", "--Diagnose", "--diagnose-", "--diagnos"}) {
    calls_.clear();
    core::test_hooks::reset_edition_for_tests();
    elevation_ = Elevated::relaunched;
    EXPECT_EQ(start(Edition::technician, {lookalike}), kExitOk);
    EXPECT_TRUE(called("elevation")) << lookalike;
    EXPECT_EQ(out_.str(), "") << lookalike;
  }
}

// arrange changes the fixture before the start; code is the exit code expected, boxes the message
// boxes in order, and window whether the host ran.
struct ExitCase {
  const char* name;
  Edition edition;
  Args args;
  std::function<void(StartupTest&)> arrange;
  int code;
  std::vector<std::string> boxes;
  bool window;
};

// The parameter is an index into exit_cases(), which supplies the case and its name.
class StartupExitTest : public StartupTest, public ::testing::WithParamInterface<int> {};

const std::vector<ExitCase>& exit_cases() {
  // Removal failures end with 1 and another instance removing with 2, while the same guard
  // problems on a normal start end with 0. A failing saved state shows a box and exits 0 without a
  // window. Pairing, thread, context and host failures end with 101, and only the host failure has
  // already run the window. The technician ignores --remove-saved-access and opens its window.
  static const std::vector<ExitCase> cases = {
      {"elevation_fails", Edition::client, {"--remove-saved-access"},
       [](StartupTest& t) { t.elevation_ = error_from_static("sem permissão"); }, 0,
       {"sem permissão"}, false},
      {"relaunched", Edition::technician, {},
       [](StartupTest& t) { t.elevation_ = Elevated::relaunched; }, 0, {}, false},
      {"guard_fails_removing", Edition::client, {"--remove-saved-access"},
       [](StartupTest& t) { t.instance_ = error_from_static("Não foi possível verificar a instância do Cliente."); },
       1, {"Não foi possível verificar a instância do Cliente."}, false},
      {"guard_fails", Edition::client, {},
       [](StartupTest& t) { t.instance_ = error_from_static("Não foi possível identificar o usuário do Cliente."); },
       0, {"Não foi possível identificar o usuário do Cliente."}, false},
      {"other_instance_removing", Edition::client, {"--remove-saved-access"},
       [](StartupTest& t) { t.instance_ = SingleInstance{.first = false, .guard = nullptr}; }, 2,
       {}, false},
      {"other_instance", Edition::client, {"--resident"},
       [](StartupTest& t) { t.instance_ = SingleInstance{.first = false, .guard = nullptr}; }, 0,
       {}, false},
      {"removal_succeeds", Edition::client, {"--remove-saved-access"}, [](StartupTest&) {}, 0, {},
       false},
      {"removal_fails", Edition::client, {"--remove-saved-access"},
       [](StartupTest& t) { t.removal_ = error_from_static("Não foi possível proteger as autorizações neste Windows."); },
       1, {"Não foi possível proteger as autorizações neste Windows."}, false},
      {"technician_ignores_removal", Edition::technician, {"--remove-saved-access"},
       [](StartupTest& t) { t.removal_ = error_from_static("não deveria rodar"); }, 0, {}, true},
      {"saved_state_fails", Edition::technician, {},
       [](StartupTest& t) { t.saved_ok_ = false; }, 0,
       {"Não foi possível proteger as autorizações neste Windows."}, false},
      {"pairing_state_fails", Edition::client, {}, [](StartupTest& t) { t.pairing_ok_ = false; },
       101, {}, false},
      {"context_thread_fails", Edition::technician, {},
       [](StartupTest& t) { t.thread_ok_ = false; }, 101, {}, false},
      {"context_fails", Edition::technician, {}, [](StartupTest& t) { t.context_ok_ = false; },
       101, {}, false},
      {"host_fails", Edition::client, {},
       [](StartupTest& t) { t.host_.answer = error_from_static("Não foi possível criar o ícone do Cliente na bandeja do Windows."); },
       101, {}, true},
      {"normal_end", Edition::client, {}, [](StartupTest&) {}, 0, {}, true},
  };
  return cases;
}

TEST_P(StartupExitTest, EndsWithTheCodeOfItsCase) {
  const auto& c = exit_cases()[static_cast<std::size_t>(GetParam())];
  c.arrange(*this);
  EXPECT_EQ(start(c.edition, c.args), c.code);
  EXPECT_EQ(boxes_, c.boxes);
  EXPECT_EQ(host_.ran, c.window);
  // None of the ways a start can end prints anything on standard output.
  EXPECT_EQ(out_.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupExitTest,
                         ::testing::Range(0, static_cast<int>(exit_cases().size())),
                         [](const ::testing::TestParamInfo<int>& param) {
                           // Each instance is named after its case, so a failure names the path it
                           // took.
                           return std::string(exit_cases()[static_cast<std::size_t>(param.param)].name);
                         });

TEST_F(StartupTest, AbortedStartsSayWhyOnStandardError) {
  struct Case {
    std::function<void()> arrange;
    std::string line;
  };
  // Each aborting failure writes one line to standard error: a prefix naming the step that failed,
  // followed by the error's own text.
  const Case cases[] = {
      {[this] { pairing_ok_ = false; },
       "Não foi possível validar o certificado embarcado: certificado inválido\n"},
      {[this] { thread_ok_ = false; },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable\n"},
      {[this] { context_ok_ = false; },
       "the generated application context failed during creation: sem páginas\n"},
      {[this] { host_.answer = error_from_static("Não foi possível abrir a interface gráfica."); },
       "Não foi possível iniciar o Vimbo: Não foi possível abrir a interface gráfica.\n"},
  };
  for (const auto& c : cases) {
    // Every failure switch and the host answer are reset, so only this case's arrangement fails.
    pairing_ok_ = context_ok_ = thread_ok_ = true;
    host_.answer = 0;
    err_.str("");
    core::test_hooks::reset_edition_for_tests();
    c.arrange();
    EXPECT_EQ(start(Edition::technician, {}), kExitStartupAborted);
    EXPECT_EQ(err_.str(), c.line);
  }
}

TEST_F(StartupTest, ClientRemovalRunsOnlyInTheFirstInstanceAndOpensNoWindow) {
  EXPECT_EQ(start(Edition::client, {"--remove-saved-access"}), kExitOk);
  // Removal runs after elevation and the instance guard, builds no state and opens no window.
  EXPECT_EQ(calls_, (std::vector<std::string>{"elevation", "instance", "remove"}));

  calls_.clear();
  core::test_hooks::reset_edition_for_tests();
  instance_ = SingleInstance{.first = false, .guard = nullptr};
  // With another instance holding the guard, removal is skipped and the start ends with
  // kExitOtherInstance.
  EXPECT_EQ(start(Edition::client, {"--remove-saved-access"}), kExitOtherInstance);
  EXPECT_FALSE(called("remove"));
}

TEST_F(StartupTest, TheSingleInstanceGuardIsHeldUntilTheWindowApplicationEnds) {
  std::weak_ptr<int> watch;
  deps_.acquire_single_instance = [&watch]() -> Result<SingleInstance> {
    auto guard = std::make_shared<int>(7);
    watch = guard;
    // The guard is a shared_ptr that only the start keeps; watch expiring shows when the start let
    // go of it.
    return SingleInstance{.first = true, .guard = guard};
  };
  bool held_while_running = false;
  deps_.on_shell_ready = [&](Shell&) { held_while_running = !watch.expired(); };
  EXPECT_EQ(start(Edition::client, {}), kExitOk);
  EXPECT_TRUE(held_while_running);
  // The guard was alive while the shell ran and is released by the time run() returns.
  EXPECT_TRUE(watch.expired());
}

TEST_F(StartupTest, StatesAreRegisteredInOrderAndTheHooksAreAllGiven) {
  ASSERT_EQ(start(Edition::technician, {}), kExitOk);
  ASSERT_NE(shell_, nullptr);
  EXPECT_EQ(shell_->states.order(),
            (std::vector<std::string>{"ResidentMode", "SavedMachinesState", "StartupGate",
                                      "UpdateState", "AuthState", "RemoteState",
                                      "ViewerWindowState", "PairingState"}));
  // The technician's start never asks for the single-instance guard: only elevation, the saved
  // state and the pairing state are called, in that order.
  EXPECT_EQ(calls_, (std::vector<std::string>{"elevation", "saved:technician", "pairing:technician"}));
  EXPECT_TRUE(host_.hooks.on_setup);
  EXPECT_TRUE(host_.hooks.on_page_load);
  EXPECT_TRUE(host_.hooks.on_webview_event);
  EXPECT_TRUE(host_.hooks.on_window_event);
  EXPECT_TRUE(host_.hooks.on_command);
  // Before the setup hook runs, the shell is not resident and the startup gate is at generation 0,
  // neither ready nor fired.
  EXPECT_FALSE(shell_->states.get<ResidentMode>()->hidden);
  const auto gate = shell_->states.get<StartupGate>();
  EXPECT_EQ(gate->generation, 0U);
  EXPECT_FALSE(gate->ready);
  EXPECT_FALSE(gate->fired);
}

// The decision reaches ResidentMode when the setup hook runs.
TEST_F(StartupTest, TheClientStartsResidentOnlyWithAnActiveGrantAndTheSwitch) {
  struct Case {
    Edition edition;
    bool grants;
    Args args;
    bool resident;
  };
  // Resident needs all three: the client edition, an active grant and the exact --resident switch;
  // "--resident=1" does not count.
  const Case cases[] = {
      {Edition::client, true, {"--resident"}, true},
      {Edition::client, false, {"--resident"}, false},
      {Edition::client, true, {}, false},
      {Edition::client, true, {"--resident=1"}, false},
      {Edition::technician, true, {"--resident"}, false},
  };
  for (const auto& c : cases) {
    core::test_hooks::reset_edition_for_tests();
    // The saved-state factory copies this flag into has_active_grants.
    active_grants_ = c.grants;
    ASSERT_EQ(start(c.edition, c.args), kExitOk);
    test_support::FakeHost fake;
    // Replaying the recorded config and hooks on a FakeHost runs the setup hook, which is where
    // hidden gets its value.
    ASSERT_TRUE(fake.start(host_.config, host_.hooks));
    EXPECT_EQ(shell_->states.get<ResidentMode>()->hidden.load(), c.resident)
        << testing::PrintToString(c.args);
    // Each replay's host is stopped before the next case starts another one.
    fake.app().exit(0);
    fake.wait();
  }
}

}  // namespace
}  // namespace kivo::app

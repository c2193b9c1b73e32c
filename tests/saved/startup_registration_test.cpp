// Start at logon with a fake powershell.exe under a temporary Windows root: the checks that run
// no PowerShell, the script's parameters, the reading of its result line with its records, and
// the command-line withdrawal.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "saved/startup_registration.h"
#include "saved/startup_script.h"
#include "saved/store_file.h"
#include "support/fake_elevation.h"
#include "support/fake_windows.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::saved {
namespace {

namespace fs = std::filesystem;
using test_support::FakeProgram;
using test_support::FakeReply;

// Expected when the running executable is unknown or its path passes through a link.
constexpr std::string_view store_sentence =
    "Não foi possível proteger as autorizações neste Windows.";
// Expected for each failed check of the desktop account: another user, another SID, an empty user
// or an unreadable session.
constexpr std::string_view account_sentence =
    "Autorize usando a mesma conta do Windows que está conectada à área de trabalho. A elevação "
    "com outra conta não permite preparar o início automático correto.";
constexpr std::string_view invalid_sentence =
    "O Windows não enviou uma confirmação válida do início automático. Tente novamente.";
// The only successful result line in the table test: stage readback, ok true and a null hresult.
constexpr const char* readback_ok = R"({"ok":true,"stage":"readback","reasonCode":"ok","hresult":null})";

// The task name is "VimboSavedAccess-" plus 16 characters. It is the same for the same SID and
// differs for another SID.
TEST(StartupScript, MarkerAndTaskNameAreFixed) {
  // Earlier registrations are recognised only through these texts.
  EXPECT_EQ(startup_owner_marker, "KivoUSB-saved-access-owner-v1:");
  // The marker counted in bytes, trailing colon included.
  EXPECT_EQ(startup_owner_marker.size(), 30u);
  const std::string name = startup_task_name("S-1-5-21-1-2-3-1001");
  EXPECT_EQ(name.size(), std::string("VimboSavedAccess-").size() + 16);
  EXPECT_TRUE(name.starts_with("VimboSavedAccess-"));
  EXPECT_EQ(name, startup_task_name("S-1-5-21-1-2-3-1001"));
  EXPECT_NE(name, startup_task_name("S-1-5-21-1-2-3-1002"));
}

// The four parameters open the script as PowerShell single-quoted strings, so a quote inside a
// value is doubled (it's becomes it''s) and backslashes pass through unchanged.
TEST(StartupScript, PutsTheFourParametersFirstWithQuotesDoubled) {
  const std::string script =
      startup_script("VimboSavedAccess-0011223344556677", "S-1-5-21-9", R"(C:\it's\kivo.exe)", "check");
  EXPECT_TRUE(script.starts_with("$n = 'VimboSavedAccess-0011223344556677'\n"
                                 "$sid = 'S-1-5-21-9'\n"
                                 "$exe = 'C:\\it''s\\kivo.exe'\n"
                                 "$mode = 'check'\n"))
      << script.substr(0, 200);
  EXPECT_NE(script.find("$markerPrefix = 'KivoUSB-saved-access-owner-v1:'"), std::string::npos);
}

// A Windows root with the installed client, the program running as that file.
struct StartupWorld {
  // Installs the fake powershell.exe and creates the client under Program Files\Kivo USB\Cliente.
  // The fake elevation reports that file as the running executable and is installed into the
  // current platform.
  StartupWorld() {
    windows_.install(FakeProgram::powershell);
    installed_ = windows_.root() / "Program Files" / "Kivo USB" / "Cliente" / "kivo-cliente.exe";
    fs::create_directories(installed_.parent_path());
    std::ofstream(installed_) << "client";
    elevation_.executable = installed_;
    platform::current().elevation = &elevation_;
  }

  // Keeps only the journal records with stage "saved.startup_result", one per mapped result.
  std::vector<nlohmann::json> results() {
    std::vector<nlohmann::json> out;
    for (auto& record : test_support::journal_records(platform_)) {
      if (record["stage"] == "saved.startup_result") out.push_back(record);
    }
    return out;
  }

  test_support::TempPlatform platform_;
  test_support::FakeWindows windows_;
  test_support::FakeElevation elevation_;
  fs::path installed_;
};

// Inherits the world, so tests reach its members directly.
class StartupRegistration : public ::testing::Test, public StartupWorld {};

// Every refusal here comes before PowerShell. No fake call and no result record may appear.
TEST_F(StartupRegistration, RefusalsBeforeTheScriptRunNoPowerShell) {
  struct Case {
    const char* name;
    std::function<void(StartupWorld&)> arrange;
    StartupMode mode;
    std::string_view sentence;
  };
  const Case cases[] = {
      {"unknown running executable", [](auto& t) { t.elevation_.executable.reset(); },
       StartupMode::check, store_sentence},
      {"copy elsewhere",
       [](auto& t) {
         // An identical copy of the installed file outside the protected folder is refused.
         const fs::path copy = t.windows_.root() / "Downloads" / "kivo-cliente.exe";
         fs::create_directories(copy.parent_path());
         fs::copy_file(t.installed_, copy);
         t.elevation_.executable = copy;
       },
       StartupMode::remove, "O acesso persistente requer o Cliente instalado na pasta protegida do Windows."},
      {"installed file deleted",
       [](auto& t) {
         const fs::path copy = t.windows_.root() / "Downloads" / "kivo-cliente.exe";
         fs::create_directories(copy.parent_path());
         // With the installed file moved away, the refusal asks for an installation.
         fs::rename(t.installed_, copy);
         t.elevation_.executable = copy;
       },
       StartupMode::enable,
       "Instale o Cliente antes de autorizar acesso persistente."},
      {"link in the path",
       [](auto& t) {
         // Renames the "Kivo USB" folder to "real" and puts a directory link in its place. The
         // executable is still reachable through the link but is refused.
         const fs::path folder = t.installed_.parent_path().parent_path();
         fs::rename(folder, folder.parent_path() / "real");
         fs::create_directory_symlink(folder.parent_path() / "real", folder);
       },
       StartupMode::check, store_sentence},
      {"another desktop account",
       [](auto& t) { t.windows_.user_account().session_user = std::string("bruno"); },
       StartupMode::enable, account_sentence},
      {"other SID for the desktop user",
       [](auto& t) { t.windows_.user_account().account_sids = {{"ana", "S-1-5-21-1-2-3-1002"}}; },
       StartupMode::check, account_sentence},
      {"empty desktop user",
       [](auto& t) { t.windows_.user_account().session_user = std::string(); },
       StartupMode::check, account_sentence},
      {"desktop session unreadable",
       [](auto& t) {
         t.windows_.user_account().session_domain =
             std::unexpected(platform::UserSidFault::unreadable);
       },
       StartupMode::enable, account_sentence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case, whose constructor installs its own elevation into the current
    // platform, so no arrangement leaks into the next case.
    StartupWorld fresh;
    c.arrange(fresh);
    const auto result = run_startup_registration(c.mode);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().sentence(), c.sentence);
    EXPECT_TRUE(fresh.windows_.calls(FakeProgram::powershell).empty());
    EXPECT_TRUE(fresh.results().empty());
  }
}

// A different desktop user does not stop a removal, and this remove reply without "hresult" still
// succeeds.
TEST_F(StartupRegistration, RemoveSkipsTheAccountCheckAndSendsTheParameters) {
  windows_.user_account().session_user = std::string("bruno");
  windows_.set_reply(FakeProgram::powershell,
                     {.standard_output = R"({"ok":true,"stage":"remove","reasonCode":"ok"})"});
  ASSERT_TRUE(run_startup_registration(StartupMode::remove));
  const auto calls = windows_.calls(FakeProgram::powershell);
  ASSERT_EQ(calls.size(), 1u);
  // The script, parameters included, is passed to PowerShell on standard input.
  const std::string& input = calls[0].standard_input;
  EXPECT_NE(input.find("$n = '" + startup_task_name("S-1-5-21-1-2-3-1001") + "'\n"), std::string::npos);
  EXPECT_NE(input.find("$sid = 'S-1-5-21-1-2-3-1001'\n"), std::string::npos);
  EXPECT_NE(input.find("$exe = '" + installed_.string() + "'\n"), std::string::npos);
  EXPECT_NE(input.find("$mode = 'remove'\n"), std::string::npos);
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(results()[0]["outcome"], "ok");
}

// A nonzero exit code is mapped before any output is read. It has its own sentence and the reason
// code "startup_runner_failed".
TEST_F(StartupRegistration, RunnerFailureIsItsOwnReason) {
  windows_.set_reply(FakeProgram::powershell, {.exit_code = 3});
  EXPECT_EQ(run_startup_registration(StartupMode::check).error().sentence(),
            "Não foi possível consultar o início automático do Cliente. Verifique as permissões e "
            "tente novamente.");
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(results()[0]["reasonCode"], "startup_runner_failed");
}

// A trailing CRLF after the result line is accepted.
TEST_F(StartupRegistration, EnableReadsTheReadbackLine) {
  windows_.set_reply(FakeProgram::powershell, {.standard_output = std::string(readback_ok) + "\r\n"});
  EXPECT_TRUE(run_startup_registration(StartupMode::enable));
}

// Invalid lines are: an hresult of 0 with ok true, ok true at a stage other than readback, an
// extra key, a second JSON value, an unknown stage, and 2147483648, which is beyond a signed
// 32-bit value. Each gives `invalid_sentence` and "startup_response_invalid".
TEST_F(StartupRegistration, MapStartupResultTable) {
  struct Case {
    const char* output;
    std::optional<std::string_view> sentence;  // none: success
    const char* reason;
    nlohmann::json exit_code;
  };
  // −2147024891 in two's complement is 0x80070005, the code the sentence shows. The record's
  // exitCode holds the hresult and stays null when the hresult is null or the line is invalid.
  const Case cases[] = {
      {readback_ok, std::nullopt, nullptr, nullptr},
      {R"({"ok":true,"stage":"readback","reasonCode":"ok","hresult":0})", invalid_sentence,
       "startup_response_invalid", nullptr},
      {R"({"ok":true,"stage":"register","reasonCode":"ok","hresult":null})", invalid_sentence,
       "startup_response_invalid", nullptr},
      {R"({"ok":false,"stage":"readback","reasonCode":"startup_readback_failed","hresult":null,"x":1})",
       invalid_sentence, "startup_response_invalid", nullptr},
      {R"({"ok":false,"stage":"readback","reasonCode":"startup_readback_failed"} {})",
       invalid_sentence, "startup_response_invalid", nullptr},
      {R"({"ok":false,"stage":"elsewhere","reasonCode":"startup_conflict"})", invalid_sentence,
       "startup_response_invalid", nullptr},
      {R"({"ok":false,"stage":"register","reasonCode":"startup_register_failed","hresult":2147483648})",
       invalid_sentence, "startup_response_invalid", nullptr},
      {R"({"ok":false,"stage":"readback","reasonCode":"startup_readback_failed","hresult":null})",
       "O Windows ainda não confirmou as configurações do início automático do Cliente. Tente novamente.",
       "startup_readback_failed", nullptr},
      {R"({"ok":false,"stage":"register","reasonCode":"startup_register_failed","hresult":-2147024891})",
       "O Windows não conseguiu preparar o início automático do Cliente. Verifique as permissões e "
       "as políticas deste computador. Código do Windows: 0x80070005.",
       "startup_register_failed", -2147024891},
      {R"({"ok":false,"stage":"remove","reasonCode":"startup_remove_failed","hresult":0})",
       "O Windows não confirmou a remoção do início automático do Cliente. Tente novamente.",
       "startup_remove_failed", 0},
      {R"({"ok":false,"stage":"identity","reasonCode":"startup_conflict","hresult":null})",
       "Uma tarefa de início automático com configurações diferentes foi preservada. Revise o "
       "início automático do Cliente antes de autorizar.",
       "startup_conflict", nullptr},
  };
  // Each mapping adds exactly one record, whether it succeeds or fails, so `written` counts them.
  std::size_t written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const auto result = map_startup_result(c.output);
    if (c.sentence) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().sentence(), *c.sentence);
    } else {
      EXPECT_TRUE(result);
    }
    const auto records = results();
    ASSERT_EQ(records.size(), ++written);
    EXPECT_EQ(records.back()["outcome"], c.sentence ? "error" : "ok");
    // A success records a null reason code.
    EXPECT_EQ(records.back()["reasonCode"], c.reason ? nlohmann::json(c.reason) : nlohmann::json());
    EXPECT_EQ(records.back()["exitCode"], c.exit_code);
  }
}

// The client store is deleted only after the task removal succeeds. A failed removal leaves the
// store in place, and a missing store is not an error.
TEST_F(StartupRegistration, RemoveSavedAccessDeletesTheClientStoreAfterTheTask) {
  windows_.set_reply(FakeProgram::powershell,
                     {.standard_output = R"({"ok":true,"stage":"remove","reasonCode":"ok","hresult":null})"});
  // Dereferences the path, so the test assumes the "client" store path resolves.
  const fs::path store = *saved_store_path("client");
  fs::create_directories(store.parent_path());
  std::ofstream(store) << "sealed";
  EXPECT_TRUE(remove_saved_access());
  EXPECT_FALSE(fs::exists(store));
  // Nothing to delete is no failure.
  EXPECT_TRUE(remove_saved_access());

  // A runner that exits with 1 makes the removal fail before the store is touched.
  windows_.set_reply(FakeProgram::powershell, {.exit_code = 1});
  std::ofstream(store) << "sealed";
  EXPECT_FALSE(remove_saved_access());
  EXPECT_TRUE(fs::exists(store));
}

}  // namespace
}  // namespace kivo::saved

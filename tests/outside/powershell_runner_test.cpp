// Running the program's PowerShell scripts with a fake powershell.exe at its fixed place.
#include "core/powershell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "support/fake_windows.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeProgram;
using test_support::FakeReply;
using test_support::FakeTrust;

// The sentence for a path that does not lead to the system's own powershell.exe.
const std::string wrong_path = "O caminho não corresponde ao PowerShell protegido do Windows.";

// Sets environment variables for one test and takes them away afterwards.
class ScopedVariables {
 public:
  // Sets each variable and overwrites any value already there; the destructor removes each name,
  // whatever value it held before the test.
  explicit ScopedVariables(std::vector<std::pair<std::string, std::string>> variables)
      : variables_(std::move(variables)) {
    for (const auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedVariables() {
    for (const auto& entry : variables_) ::unsetenv(entry.first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

class PowerShellRunner : public ::testing::Test {
 protected:
  PowerShellRunner() { windows_.install(FakeProgram::powershell); }

  fs::path powershell() const { return windows_.path_of(FakeProgram::powershell); }
  // The Modules folder next to powershell.exe; the hardening prefix pins PSModulePath to this
  // path.
  std::string modules() const {
    return (powershell().parent_path() / "Modules").string();
  }
  // Journal records written during the test, oldest first.
  std::vector<nlohmann::json> records() const { return test_support::journal_records(platform_); }
  static std::string sentence(const Result<void>& result) {
    return result ? std::string("success") : result.error().sentence();
  }

  test_support::TempPlatform platform_;
  test_support::FakeWindows windows_;
};

TEST_F(PowerShellRunner, PathIsUnderTheSystemFolder) {
  // The path is built from the Windows root and the fixed System32 location, not looked up
  // anywhere.
  EXPECT_EQ(windows_powershell_path(),
            Result<fs::path>(windows_.root() / "Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));
}

TEST_F(PowerShellRunner, UnknownSystemFolderStopsEverything) {
  // A root object that knows no Windows root; installing it makes every entry point below fail on
  // the system folder before doing anything else.
  test_support::FakeWindowsRoot no_root;
  platform::Platform installed = platform::current();
  installed.windows_root = &no_root;
  platform::install(installed);
  const std::string unavailable = "Pasta do sistema Windows indisponível.";
  EXPECT_EQ(windows_powershell_path().error().sentence(), unavailable);
  EXPECT_EQ(sentence(verify_windows_powershell(powershell())), unavailable);
  // Hardening fails too, because the prefix needs the PowerShell path to pin the Modules folder.
  EXPECT_EQ(harden_powershell_script("x").error().sentence(), unavailable);
  EXPECT_EQ(run_powershell_script("x", "usb.firewall_query", "A consulta", 5s).error().sentence(),
            unavailable);
  EXPECT_TRUE(records().empty());  // no record before the path is known
}

TEST_F(PowerShellRunner, VerifiesTheSystemCopyOnly) {
  EXPECT_EQ(sentence(verify_windows_powershell(powershell())), "success");

  // A link from elsewhere that reaches the system's copy is the same file.
  const fs::path link = platform_.root() / "ps-link.exe";
  fs::create_symlink(powershell(), link);
  EXPECT_EQ(sentence(verify_windows_powershell(link)), "success");
  // A path with relative parts that reaches it, too.
  EXPECT_EQ(sentence(verify_windows_powershell(powershell().parent_path() / ".." / "v1.0" /
                                               "powershell.exe")),
            "success");

  // A trusted copy at another place is refused, and so is a link to it.
  const fs::path copy_folder = windows_.root() / "Windows/System32/Copy";
  fs::create_directories(copy_folder);
  fs::copy_file(powershell(), copy_folder / "powershell.exe");
  // The copy is made trusted in the manifest, so its refusal can only come from its place, not
  // from its signature.
  windows_.trust_file("Windows/System32/Copy/powershell.exe", FakeTrust::embedded);
  EXPECT_EQ(sentence(verify_windows_powershell(copy_folder / "powershell.exe")), wrong_path);
  fs::create_symlink(copy_folder / "powershell.exe", platform_.root() / "copy-link.exe");
  // A link is judged by the file it reaches, so a link to the trusted copy is refused just like
  // the copy itself.
  EXPECT_EQ(sentence(verify_windows_powershell(platform_.root() / "copy-link.exe")), wrong_path);

  // A path that names no file is reported as unavailable, not as the wrong path.
  EXPECT_EQ(sentence(verify_windows_powershell(platform_.root() / "none.exe")),
            "PowerShell do Windows indisponível.");
}

TEST_F(PowerShellRunner, SystemPathThatResolvesElsewhereFailsTheSignatureCheck) {
  // Outside the root, in a folder only root can change.
  const fs::path outside_copy = windows_.root().parent_path() / "powershell.exe";
  fs::copy_file(powershell(), outside_copy);
  fs::remove(powershell());
  fs::create_symlink(outside_copy, powershell());
  // The system path itself now resolves outside the root, so it passes the path check and fails
  // the signature check instead.
  EXPECT_EQ(sentence(verify_windows_powershell(powershell())),
            "Não foi possível validar o PowerShell do Windows. O Windows não encontrou assinatura "
            "digital ou catálogo válido para o componente (0x800B0100).");
}

TEST_F(PowerShellRunner, MissingSystemCopyIsUnavailable) {
  fs::remove(powershell());
  EXPECT_EQ(sentence(verify_windows_powershell(powershell())),
            "PowerShell do Windows indisponível.");
}

TEST_F(PowerShellRunner, ScriptTravelsHardenedOnStandardInput) {
  windows_.set_reply(FakeProgram::powershell, FakeReply{.standard_output = "{\"ok\":true}\n"});
  const std::string script = "Get-NetFirewallRule -Name 'KivoUSB-x'";
  // The script goes over standard input, so its length and its characters never land on the
  // command line.
  const auto output = run_powershell_script(script, "usb.firewall_query", "A consulta do firewall", 10s);
  ASSERT_TRUE(output) << output.error().sentence();
  EXPECT_EQ(*output, "{\"ok\":true}\n");

  const auto calls = windows_.calls(FakeProgram::powershell);
  ASSERT_EQ(calls.size(), 1U);
  // The arguments are always the same fixed loader; only standard input changes between scripts.
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                      std::string(powershell_stdin_loader)}));
  // Standard input is the hardening prefix followed directly by the script.
  EXPECT_EQ(calls[0].standard_input,
            "$env:PSModulePath='" + modules() +
                "';$env:DOTNET_STARTUP_HOOKS=$null;$env:DOTNET_ADDITIONAL_DEPS=$null;"
                "$env:DOTNET_SHARED_STORE=$null;$env:CORECLR_ENABLE_PROFILING='0';"
                "$env:COR_ENABLE_PROFILING='0';" +
                script);
  EXPECT_EQ(calls[0].working_folder, powershell().parent_path());

  const auto journal = records();
  // One record for the trust check, then one for the stage itself.
  ASSERT_EQ(journal.size(), 2U);
  EXPECT_EQ(journal[0]["stage"], "windows.powershell_trust");
  EXPECT_EQ(journal[0]["outcome"], "ok");
  EXPECT_EQ(journal[1]["stage"], "usb.firewall_query");
  EXPECT_EQ(journal[1]["outcome"], "ok");
}

TEST_F(PowerShellRunner, EveryRunVerifiesAgain) {
  ASSERT_TRUE(run_powershell_script("1", "usb.firewall_query", "A consulta", 10s));
  // Appending changes the bytes, so they no longer match the trusted digest.
  std::ofstream(powershell(), std::ios::app) << "# replaced\n";
  const auto second = run_powershell_script("1", "usb.firewall_query", "A consulta", 10s);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().sentence(),
            "Não foi possível validar o PowerShell do Windows. O Windows não encontrou assinatura "
            "digital ou catálogo válido para o componente (0x800B0100).");
  // The second run was refused before PowerShell started; only the first call reached the fake.
  EXPECT_EQ(windows_.calls(FakeProgram::powershell).size(), 1U);

  const auto journal = records();
  ASSERT_EQ(journal.size(), 3U);
  // The failed check is logged under the trust stage, not under the script's stage.
  EXPECT_EQ(journal[2]["stage"], "windows.powershell_trust");
  EXPECT_EQ(journal[2]["outcome"], "error");
}

TEST_F(PowerShellRunner, NonZeroExitTakesTheSentenceOfTheStage) {
  windows_.set_reply(FakeProgram::powershell, FakeReply{.standard_error = "boom", .exit_code = 1});
  // The stage name picks the advice: the usb stage points to the diagnostic log, and the remote
  // stage below asks for a report.
  EXPECT_EQ(run_powershell_script("throw 'x'", "usb.firewall_query", "A consulta do firewall", 10s)
                .error()
                .sentence(),
            "A consulta do firewall falhou no Windows (código 1). Consulte o log de diagnóstico "
            "dessa etapa.");
  EXPECT_EQ(run_powershell_script("throw 'x'", "remote.firewall", "A regra remota", 10s)
                .error()
                .sentence(),
            "A regra remota falhou no Windows (código 1). Envie um relatório para verificar esta "
            "etapa.");
  // For usb.firewall_prepare, exit code 3 has its own sentence in place of the general one.
  windows_.set_reply(FakeProgram::powershell, FakeReply{.exit_code = 3});
  EXPECT_EQ(run_powershell_script("exit 3", "usb.firewall_prepare", "A preparação", 10s)
                .error()
                .sentence(),
            "O componente USB requer permissão de administrador.");
}

TEST_F(PowerShellRunner, ScriptTooLongAfterThePrefixNeverStarts) {
  // The prefix length is measured by hardening an empty script, so the limit can be hit byte for
  // byte.
  const std::size_t prefix = harden_powershell_script("").value().size();
  // The 256 KiB limit counts the prefix plus the script: with a prefix of p bytes, a script of
  // 262,145 − p bytes makes 262,145 bytes, one over.
  const auto refused = run_powershell_script(std::string(262'145 - prefix, 'x'),
                                             "usb.firewall_query", "A consulta", 10s);
  EXPECT_EQ(refused.error().sentence(), "O script local excedeu o limite de 256 KiB.");
  EXPECT_TRUE(windows_.calls(FakeProgram::powershell).empty());

  // A script of 262,144 − p bytes makes exactly 262,144 bytes, which is accepted and sent whole.
  const auto accepted = run_powershell_script(std::string(262'144 - prefix, 'x'),
                                              "usb.firewall_query", "A consulta", 10s);
  ASSERT_TRUE(accepted) << accepted.error().sentence();
  ASSERT_EQ(windows_.calls(FakeProgram::powershell).size(), 1U);
  EXPECT_EQ(windows_.calls(FakeProgram::powershell)[0].standard_input.size(), 262'144U);
}

TEST_F(PowerShellRunner, ProfilerAndStartupHookVariablesNeverReachPowerShell) {
  const ScopedVariables variables({{"DOTNET_STARTUP_HOOKS", "/tmp/hook.dll"},
                                   {"DOTNET_ADDITIONAL_DEPS", "/tmp/deps.json"},
                                   {"DOTNET_SHARED_STORE", "/tmp/store"},
                                   {"COR_ENABLE_PROFILING", "1"},
                                   {"COR_PROFILER", "{00000000-0000-0000-0000-000000000001}"},
                                   {"CORECLR_ENABLE_PROFILING", "1"},
                                   {"CORECLR_PROFILER_PATH", "/tmp/profiler.so"},
                                   {"LD_KIVO_TEST", "1"},
                                   {"KIVO_HARMLESS", "kept"}});
  ASSERT_TRUE(run_powershell_script("1", "usb.firewall_query", "A consulta", 10s));
  const auto calls = windows_.calls(FakeProgram::powershell);
  ASSERT_EQ(calls.size(), 1U);
  for (const std::string& entry : calls[0].environment) {
    EXPECT_FALSE(entry.starts_with("DOTNET_STARTUP_HOOKS=") ||
                 entry.starts_with("DOTNET_ADDITIONAL_DEPS=") ||
                 entry.starts_with("DOTNET_SHARED_STORE=") || entry.starts_with("COR_") ||
                 entry.starts_with("CORECLR_") || entry.starts_with("LD_"))
        << entry;
  }
  EXPECT_NE(std::find(calls[0].environment.begin(), calls[0].environment.end(),
                      "KIVO_HARMLESS=kept"),
            calls[0].environment.end());
}

}  // namespace
}  // namespace kivo::core

// The elevated USB scripts: their texts and literals, the session rule's name and the shape the
// firewall query recognises, and the runner's handling of every outcome of the elevated run.
#include "usb/usb_scripts.h"

#include <regex>

#include "base/base64.h"
#include "base/utf16.h"
#include "core/powershell_script.h"
#include "support/fake_elevation.h"
#include "usb/firewall_scripts.h"
#include "usb/ownership_marker.h"
#include "usb/usb_script_runner.h"
#include "vpn/tunnel_name.h"
#include "windows_fixture.h"

namespace kivo::usb {
namespace {

namespace fs = std::filesystem;
using test_support::FakeProgram;

// A 36-character GUID; tests drop its first character to get a malformed one.
const std::string guid = "0b7e2c3a-55aa-4f00-9d1e-1234567890ab";
// The path holds both an ASCII apostrophe and a right single quotation mark.
const fs::path quoted_usbipd = "C:\\Program Files\\O'Neil\u2019s\\usbipd.exe";
// PowerShell treats both quote characters as ending a single-quoted string, so each is doubled in
// the literal.
const std::string quoted_literal = "'C:\\Program Files\\O''Neil\u2019\u2019s\\usbipd.exe'";
const std::string not_confirmed =
    "O Windows não confirmou a operação USB. Use Limpar USB antes de tentar novamente.";
const std::string still_running =
    "Uma operação USB ainda está em andamento no Windows. Aguarde para limpar.";

// The tunnel alias and the session id, then the local and remote addresses that the rule narrows
// to /32.
UsbConnection connection() {
  return {"KivoCsess0123456789ab", "sess_0123456789abcdef0123", *vpn::parse_ipv4("10.78.4.5"),
          *vpn::parse_ipv4("10.78.4.6")};
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The step-1 pattern of the firewall query's recognition of the program's own rules.
std::regex owned_rule_pattern() {
  const std::string prelude = firewall_full_prelude();
  const std::string head = "$name -cmatch '";
  const std::size_t start = prelude.find(head) + head.size();
  return std::regex(prelude.substr(start, prelude.find('\'', start) - start));
}

// A name is "KivoUSB-", then the session id's first 24 letters and digits, "-", 16 hex digits and
// "-3240"; the fixed parts add 8 + 22. Example: "ab-cd_ef-gh_ij" keeps "abcdefghij", giving 40
// characters.
TEST(SessionRuleName, KeepsTheFirst24LettersAndDigits) {
  const std::regex pattern = owned_rule_pattern();
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789abcdefghijABCDEFGHIJklmnopqrst", "0123456789abcdefghijABCD"},
      {"ab-cd_ef-gh_ij", "abcdefghij"},
      {"sess_3f9a0c1d2e4b5a6978", "sess3f9a0c1d2e4b5a6978"},
      {"sess_0123456789abcdef0123456789abcdef", "sess0123456789abcdef0123"},
      {"12345678", "12345678"},
  };
  for (const auto& [id, part] : cases) {
    // Each name is checked against the query's pattern and against the client tunnel name of the
    // same id, which keeps 16 of those characters after "KivoC".
    const std::string name = make_session_rule_name(id);
    ASSERT_EQ(name.size(), 8 + part.size() + 22) << name;
    EXPECT_EQ(name.substr(0, 8 + part.size() + 1), "KivoUSB-" + part + "-") << name;
    EXPECT_TRUE(std::regex_match(name.substr(name.size() - 22), std::regex("-[0-9a-f]{16}-3240")))
        << name;
    EXPECT_TRUE(std::regex_match(name, pattern)) << name;
    // The query's alias test is the client's tunnel name of the same session.
    EXPECT_EQ("KivoC" + part.substr(0, std::min<std::size_t>(16, part.size())),
              vpn::make_tunnel_name(id, "client").value())
        << id;
  }
  // Two names for the same session differ, so the hex part does not come from the id alone.
  EXPECT_NE(make_session_rule_name("sess_1234abcd"), make_session_rule_name("sess_1234abcd"));
  // The pattern refuses another port, a non-hex digit and a lower-case prefix, since -cmatch is
  // case-sensitive.
  EXPECT_FALSE(std::regex_match("KivoUSB-sess1234abcd-0011223344556677-3241", pattern));
  EXPECT_FALSE(std::regex_match("KivoUSB-sess1234abcd-001122334455667G-3240", pattern));
  EXPECT_FALSE(std::regex_match("kivousb-sess1234abcd-0011223344556677-3240", pattern));
}

TEST(UsbScripts, LiteralsAndChecks) {
  const std::string creation = rule_creation_script("KivoUSB-sess1234abcd-0011223344556677-3240",
                                                    connection(), quoted_usbipd);
  // The creation script stops on any error and exits 2 when a rule of that name exists. It marks
  // the rule's description with the ownership marker followed by the name.
  for (const std::string& part :
       {std::string("$ErrorActionPreference = 'Stop'\n$ruleName = "
                    "'KivoUSB-sess1234abcd-0011223344556677-3240'\n"),
        std::string("if ($null -ne (Get-NetFirewallRule -Name $ruleName -ErrorAction "
                    "SilentlyContinue)) { exit 2 }"),
        "New-NetFirewallRule -Name $ruleName -DisplayName 'Kivo USB sessão VPN' -Description ('" +
            std::string(ownership_marker) +
            "' + $ruleName) -Direction Inbound -Action Allow -Profile Any -Protocol TCP "
            "-LocalPort 3240 -LocalAddress '10.78.4.5/32' -RemoteAddress '10.78.4.6/32' "
            "-InterfaceAlias 'KivoCsess0123456789ab' -Program " +
            quoted_literal + " | Out-Null\nexit 0\n"}) {
    EXPECT_TRUE(contains(creation, part)) << part;
  }

  // The bind picks the row by instance id ignoring case and by exact bus id, only if it is neither
  // bound nor forced, and exits 2 unless exactly one row matches.
  const std::string bind = bind_script(quoted_usbipd, "USB\\VID_18D1&PID_4EE7\\P1", "1-2");
  for (const std::string& part :
       {"$usbipd = " + quoted_literal + "\n$instanceId = 'USB\\VID_18D1&PID_4EE7\\P1'\n$busId = '1-2'\n",
        std::string("$output = & $usbipd state\nif ($LASTEXITCODE -ne 0) { exit 1 }"),
        std::string("[string]$_.InstanceId -ieq $instanceId -and [string]$_.BusId -eq $busId -and "
                    "$null -eq $_.PersistedGuid -and $_.IsForced -eq $false"),
        std::string("if ($selected.Count -ne 1) { exit 2 }\n& $usbipd bind --busid $busId\nexit "
                    "$LASTEXITCODE")}) {
    EXPECT_TRUE(contains(bind, part)) << part;
  }

  // The forced bind exits 2 when no UsbDk filter is found, before reading the state. It needs the
  // row already bound under this GUID and not forced.
  const auto forced = forced_bind_script(quoted_usbipd, "USB\\VID_18D1&PID_4EE7\\P1", "1-2", guid);
  ASSERT_TRUE(forced);
  // The filter is tested before the state is read.
  EXPECT_LT(forced->find("[string]$_ -ieq 'UsbDk' }).Count -eq 0) { exit 2 }"),
            forced->find("& $usbipd state"));
  EXPECT_TRUE(contains(*forced, "$guid = '" + guid + "'\n"));
  EXPECT_TRUE(contains(*forced, "[string]$_.PersistedGuid -eq $guid -and $_.IsForced -eq $false"));
  EXPECT_TRUE(contains(*forced, "& $usbipd bind --force --busid $busId\nexit $LASTEXITCODE"));
  // Each call fails on its first bad argument: the apostrophe in the instance id is reported
  // before the bus id, and a good bus id lets the short GUID be reported.
  EXPECT_EQ(forced_bind_script(quoted_usbipd, "USB\\VID_1'", "01-2", "x").error().sentence(),
            "Instância USB inválida.");
  EXPECT_EQ(forced_bind_script(quoted_usbipd, "USB\\VID_1", "01-2", "x").error().sentence(),
            "Identificador de porta USB inválido.");
  EXPECT_EQ(forced_bind_script(quoted_usbipd, "USB\\VID_1", "1-2", guid.substr(1)).error().sentence(),
            "GUID de compartilhamento inválido.");

  EXPECT_EQ(unbind_script(quoted_usbipd, guid),
            "$ErrorActionPreference = 'Stop'\n$usbipd = " + quoted_literal + "\n$guid = '" + guid +
                "'\n& $usbipd unbind --guid $guid\nexit $LASTEXITCODE\n");

  // Removal exits 2 for a rule whose description is not exactly the marker plus its name, and
  // removes nothing when no rule of that name exists.
  const std::string removal = rule_removal_script("KivoUSB-sess1234abcd-0011223344556677-3240");
  EXPECT_TRUE(contains(removal, "$marker = '" + std::string(ownership_marker) + "'\n"));
  EXPECT_TRUE(contains(removal, "if ([string]$rule.Description -cne ($marker + $ruleName)) { exit 2 }"));
  EXPECT_TRUE(contains(removal, "if ($rules.Count -gt 0) { Remove-NetFirewallRule -Name $ruleName }\nexit 0"));
}

// The runner over the fake Windows root: the real fake PowerShell started "elevated".
class UsbScriptRun : public WindowsFixture {};

// Each script goes to PowerShell as four arguments, the last being the hardened script as UTF-16LE
// in base64. The fake's decoded command must equal the hardened text.
TEST_F(UsbScriptRun, EachScriptTravelsEncodedAndHardened) {
  const std::string scripts[] = {
      rule_creation_script("KivoUSB-sess1234abcd-0011223344556677-3240", connection(), quoted_usbipd),
      bind_script(quoted_usbipd, "USB\\VID_18D1&PID_4EE7\\P1", "1-2"),
      forced_bind_script(quoted_usbipd, "USB\\VID_18D1&PID_4EE7\\P1", "1-2", guid).value(),
      unbind_script(quoted_usbipd, guid),
      rule_removal_script("KivoUSB-sess1234abcd-0011223344556677-3240"),
  };
  for (const std::string& script : scripts) {
    UsbSession usb;
    EXPECT_EQ(sentence(run_usb_script(usb, script, "usb.bind")), "success");
    const auto call = windows_.calls(FakeProgram::powershell).back();
    ASSERT_EQ(call.arguments.size(), 4U);
    EXPECT_EQ(call.arguments[0], "-NoProfile");
    EXPECT_EQ(call.arguments[1], "-NonInteractive");
    EXPECT_EQ(call.arguments[2], "-EncodedCommand");
    EXPECT_EQ(call.arguments[3],
              base::base64_encode(base::utf16le_of_utf8(core::harden_powershell_script(script).value())));
    EXPECT_EQ(call.decoded_command, core::harden_powershell_script(script).value());
    EXPECT_FALSE(usb.cleanup_message);
  }
  EXPECT_EQ(records("usb.bind").size(), std::size(scripts));
  // A successful run records ok and no exit code.
  EXPECT_EQ(records("usb.bind").back()["outcome"], "ok");
  EXPECT_TRUE(records("usb.bind").back()["exitCode"].is_null());

  // A script's own exit code is not passed on.
  powershell_prints("", 2);
  UsbSession usb;
  // The script ends with 2. The runner reports only the generic sentence and keeps it as the
  // cleanup message, with no pending process.
  EXPECT_EQ(sentence(run_usb_script(usb, scripts[0], "usb.firewall_create")), not_confirmed);
  EXPECT_EQ(usb.cleanup_message, not_confirmed);
  EXPECT_FALSE(usb.pending_process);
  EXPECT_EQ(records("usb.firewall_create").back()["outcome"], "error");
}

// The runner over a fake elevation prompt on the manual clock.
class UsbScriptPrompt : public WindowsFixture {
 protected:
  UsbScriptPrompt() {
    platform::Platform installed = platform::current();
    installed.elevation = &elevation_;
    platform::install(installed);
  }
  test_support::FakeElevation elevation_;
};

// Refusal 1223 is the cancelled prompt and 5 the denied one. No handle means the process cannot be
// followed, and an exit code of 1 is unconfirmed.
TEST_F(UsbScriptPrompt, EachFailureKindHasItsUsbSentence) {
  struct Case {
    std::uint32_t refusal;
    bool no_handle;
    test_support::FakeProcessScript process;
    std::string sentence;
  };
  const Case cases[] = {
      {1223, false, {}, "A autorização do Windows foi cancelada. O USB não foi alterado."},
      {5, false, {}, "O Windows não autorizou a operação USB. Tente novamente e aceite o UAC."},
      {0, true, {}, "Não foi possível acompanhar a operação USB no Windows. Use Limpar USB."},
      {0, false, {.polls_before_end = 0, .exit_code = 1}, not_confirmed},
  };
  for (const Case& c : cases) {
    elevation_.refusal = c.refusal;
    elevation_.no_handle = c.no_handle;
    elevation_.process = c.process;
    UsbSession usb;
    // Each failure replaces this earlier message with its own sentence.
    usb.cleanup_message = "Antes.";
    EXPECT_EQ(sentence(run_usb_script(usb, "exit 0", "usb.bind")), c.sentence);
    EXPECT_EQ(usb.cleanup_message, c.sentence);
    EXPECT_FALSE(usb.pending_process);
  }
  // The 43 characters are the three switches, each followed by a space.
  EXPECT_EQ(elevation_.requests.back().parameters.substr(0, 43),
            "-NoProfile -NonInteractive -EncodedCommand ");
}

TEST_F(UsbScriptPrompt, APendingProcessRefusesUntilItEnds) {
  test_support::TempPlatform manual(test_support::TestClock::manual);
  platform::Platform installed = platform::current();
  installed.elevation = &elevation_;
  platform::install(installed);
  // Still running after the 45 s wait (polls every 20 ms), ends three questions later.
  elevation_.process = {.polls_before_end = 2253, .exit_code = 0};
  UsbSession usb;
  // The run is reported as still running, and the process handle is kept in the session.
  EXPECT_EQ(sentence(run_usb_script(usb, "exit 0", "usb.bind")), still_running);
  ASSERT_TRUE(usb.pending_process);
  EXPECT_EQ(usb.cleanup_message, still_running);

  usb.cleanup_message = "Antes.";
  // While that process runs, another script is refused without a second prompt. It leaves the
  // cleanup message as it was and journals an error under its own stage.
  EXPECT_EQ(sentence(run_usb_script(usb, "exit 0", "usb.share")), still_running);
  EXPECT_TRUE(usb.pending_process);
  EXPECT_EQ(usb.cleanup_message, "Antes.");
  EXPECT_EQ(elevation_.requests.size(), 1U);
  const auto journal = test_support::journal_records(manual);
  EXPECT_EQ(journal.back()["stage"], "usb.share");
  EXPECT_EQ(journal.back()["outcome"], "error");

  // Once it has ended its handle is closed and the next script runs.
  elevation_.process = {.polls_before_end = 0, .exit_code = 0};
  // Runs repeat until the pending process is seen to have ended; the script that then runs makes
  // the second prompt.
  while (sentence(run_usb_script(usb, "exit 0", "usb.bind")) != "success") {
  }
  EXPECT_FALSE(usb.pending_process);
  EXPECT_EQ(elevation_.requests.size(), 2U);
}

TEST_F(UsbScriptPrompt, FailuresBeforeThePromptChangeNothing) {
  UsbSession usb;
  usb.cleanup_message = "Antes.";
  // A 35-character GUID never reaches the prompt.
  EXPECT_EQ(sentence(unbind_share(usb, quoted_usbipd, guid.substr(1))),
            "GUID de compartilhamento inválido.");
  // A forced-bind script refused while being built is handed to run_forced_bind as an error, and
  // that error's sentence is what comes back.
  EXPECT_EQ(sentence(run_forced_bind(forced_bind_script(quoted_usbipd, "USB\\VID_1", "1-2", "x"), usb)),
            "GUID de compartilhamento inválido.");
  // An usbipd.exe that is not the trusted component.
  EXPECT_EQ(sentence(unbind_share(usb, quoted_usbipd, guid)), "Componente USB indisponível.");
  // A PowerShell that fails its signature check.
  windows_.trust_file(test_support::FakeWindows::relative_path(FakeProgram::powershell),
                      test_support::FakeTrust::none);
  EXPECT_TRUE(sentence(run_usb_script(usb, "exit 0", "usb.bind")).starts_with("Não foi possível validar"));
  // None of these failures prompted, changed the cleanup message or left a pending process.
  EXPECT_TRUE(elevation_.requests.empty());
  EXPECT_EQ(usb.cleanup_message, "Antes.");
  EXPECT_FALSE(usb.pending_process);
}

}  // namespace
}  // namespace kivo::usb

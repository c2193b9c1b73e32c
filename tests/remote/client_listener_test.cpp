// The customer's listener and its firewall rule, with the fake powershell.exe behind the real
// PowerShell runner and real listeners on the tunnel address of the test's namespace.
#include "remote/client_listener.h"

#include <gtest/gtest.h>

#include "remote/channel_kind.h"
#include "remote/firewall_rule.h"
#include "remote/remote_session.h"
#include "remote_fixture.h"
#include "support/fake_windows.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using test_support::FakeProgram;
using test_support::FakeReply;

// Every listener in these tests binds on this address. SetUp skips the whole fixture when a bind
// here fails, so outside the test namespace nothing below runs.
constexpr platform::Ipv4Number client_ip = 0x0A4E0501;

// The apostrophe exercises quoting: inside a single-quoted PowerShell string it must come out
// doubled, as the expected scripts show with O''Brien.
constexpr std::string_view quoted_path = "/opt/O'Brien/kivo-cliente";

// Fills every field that appears in the expected scripts. The two addresses become /32 ranges, the
// interface becomes -InterfaceAlias, and the rule name is used both as -Name and as -Description.
RemoteFirewallRule sample_rule() {
  RemoteFirewallRule rule;
  rule.interface_name = "KivoTest";
  rule.session_id = std::string(testing::session_a);
  rule.role = "client";
  rule.local_address = *vpn::parse_ipv4("10.78.5.1");
  rule.peer_address = *vpn::parse_ipv4("10.78.5.2");
  rule.rule_name = "KivoRemote-" + std::string(testing::session_a) + "-0011223344556677";
  rule.program_path = std::string(quoted_path);
  return rule;
}

TEST(FirewallRule, ScriptsCarryTheRuleWithTheProgramPathQuoted) {
  const auto rule = sample_rule();
  const std::string name = rule.rule_name;
  // Creation allows only inbound TCP to ports 3241 to 3243, between the two tunnel addresses, on
  // one interface, for one program. It also stores the rule name as the description so that
  // removal can check it later.
  EXPECT_EQ(rule_creation_script(rule),
            "$ErrorActionPreference='Stop';New-NetFirewallRule -Name '" + name +
                "' -DisplayName 'Vimbo atendimento remoto' -Description '" + name +
                "' -Direction Inbound -Action Allow -Profile Any -Protocol TCP -LocalPort "
                "3241,3242,3243 -LocalAddress '10.78.5.1/32' -RemoteAddress '10.78.5.2/32' "
                "-InterfaceAlias 'KivoTest' -Program '/opt/O''Brien/kivo-cliente'|Out-Null");
  // Removal first looks the rule up and does not fail if it is absent. It then compares the
  // description, program, both addresses (bare or /32) and interface with the stored rule. It
  // throws instead of removing when any of them differ, so a rule altered or replaced in the
  // meantime is left in place.
  EXPECT_EQ(rule_removal_script(rule),
            "$ErrorActionPreference='Stop';$r=Get-NetFirewallRule -Name '" + name +
                "' -ErrorAction SilentlyContinue;if($r){$a=$r|Get-NetFirewallApplicationFilter;"
                "$d=$r|Get-NetFirewallAddressFilter;$i=$r|Get-NetFirewallInterfaceFilter;"
                "if([string]$r.Description -ne '" + name +
                "' -or [string]$a.Program -ne '/opt/O''Brien/kivo-cliente' -or "
                "(@('10.78.5.2','10.78.5.2/32') -notcontains [string]$d.RemoteAddress) -or "
                "(@('10.78.5.1','10.78.5.1/32') -notcontains [string]$d.LocalAddress) -or "
                "[string]$i.InterfaceAlias -ne 'KivoTest'){throw 'Rule ownership changed'};"
                "Remove-NetFirewallRule -Name '" + name + "'}");
  // PowerShell reads the typographic single quotes as quotes too.
  auto typographic = sample_rule();
  typographic.program_path = "/opt/O\u2019Brien/kivo";
  EXPECT_NE(rule_creation_script(typographic).find("-Program '/opt/O\u2019\u2019Brien/kivo'|Out-Null"),
            std::string::npos);
  // The name is the prefix, the session id, a dash and a suffix, 60 characters in all. Two calls
  // for the same session give different names, so the suffix does not come from the session alone.
  const std::string one = remote_rule_name(testing::session_a);
  EXPECT_EQ(one.size(), 60u);
  EXPECT_TRUE(one.starts_with("KivoRemote-" + std::string(testing::session_a) + "-"));
  EXPECT_NE(one, remote_rule_name(testing::session_a));
}

class ClientListener : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding port 0 takes any free port, so this only checks that the address exists. The fake
    // PowerShell is installed afterwards so that every script the real runner starts is recorded.
    if (!platform::TcpListener::bind(client_ip, 0, 1)) GTEST_SKIP() << "needs the test namespace";
    windows.install(FakeProgram::powershell);
  }

  // Firewall preparation is stubbed to succeed and the program path is forced to the quoted one.
  // change runs last, so a test can override either of these or any other service.
  std::shared_ptr<RemoteSession> session(std::function<void(RemoteServices&)> change = {}) {
    RemoteServices services = default_remote_services();
    services.prepare_firewall = [] { return Result<void>{}; };
    services.program_path = [] { return Result<std::string>(std::string(quoted_path)); };
    if (change) change(services);
    return std::make_shared<RemoteSession>(
        testing::start_params("client"), std::make_shared<const RemoteServices>(std::move(services)));
  }

  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    // Each PowerShell call receives its script on standard input, so the list holds the scripts in
    // the order they ran.
    for (const auto& call : windows.calls(FakeProgram::powershell)) out.push_back(call.standard_input);
    return out;
  }

  static bool port_free(std::uint16_t port) {
    // A port counts as free when a fresh listener can bind it on the client address. That listener
    // is released when the temporary result is destroyed.
    return platform::TcpListener::bind(client_ip, port, 1).has_value();
  }

  test_support::TempPlatform platform;
  test_support::FakeWindows windows;
};

TEST_F(ClientListener, AFailedCreationRemovesOnceAndStoresNothing) {
  // Only this one reply, exit code 1, is queued, for the first PowerShell call.
  windows.queue_reply(FakeProgram::powershell, FakeReply{.exit_code = 1});
  auto s = session();
  const auto result = run_remote_listener(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(),
            "A preparação do acesso remoto falhou no Windows (código 1). Envie um relatório para "
            "verificar esta etapa.");
  const auto ran = scripts();
  // Exactly two scripts run: the failed creation and one removal attempt for the same rule. After
  // that the session keeps no rule.
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_NE(ran[0].find("New-NetFirewallRule"), std::string::npos);
  EXPECT_NE(ran[0].find("-Program '/opt/O''Brien/kivo-cliente'|Out-Null"), std::string::npos);
  EXPECT_NE(ran[1].find("Remove-NetFirewallRule"), std::string::npos);
  EXPECT_NE(ran[1].find("[string]$a.Program -ne '/opt/O''Brien/kivo-cliente'"), std::string::npos);
  EXPECT_FALSE(s->firewall_rule.has_value());
}

TEST_F(ClientListener, AStopDuringPreparationStoresTheRuleAndOpensNoPort) {
  std::shared_ptr<RemoteSession> s;
  // The lambda captures s by reference because the session does not exist yet while its services
  // are built. It is only called inside run_remote_listener, after s has been assigned.
  s = session([&s](RemoteServices& services) {
    services.prepare_firewall = [&s] {
      // Finishing the session inside preparation acts as a stop arriving mid-setup. The listener
      // still reports success, keeps the created rule for cleanup at the end of the session, and
      // never binds the video port.
      finish_remote_session(*s, "stopped", std::nullopt);
      return Result<void>{};
    };
  });
  EXPECT_TRUE(run_remote_listener(s));
  ASSERT_TRUE(s->firewall_rule.has_value());
  EXPECT_FALSE(s->firewall_rule->removed);
  // Only the creation script ran; nothing was removed at this point.
  EXPECT_EQ(scripts().size(), 1u);
  EXPECT_TRUE(port_free(video_port));
}

TEST_F(ClientListener, ATakenDataPortClosesTheOtherTwo) {
  // Holding the data port makes its bind fail. The test then checks that the video and control
  // listeners were closed.
  auto taken = platform::TcpListener::bind(client_ip, data_port, 1);
  ASSERT_TRUE(taken);
  auto s = session();
  const auto result = run_remote_listener(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(), "Não foi possível abrir o canal remoto na rede do atendimento.");
  EXPECT_TRUE(port_free(video_port));
  EXPECT_TRUE(port_free(control_port));
  EXPECT_TRUE(s->firewall_rule.has_value());  // left for the end of the session
}

TEST_F(ClientListener, AThreadThatCannotStartFailsTheSessionAndJoinsWhatStarted) {
  // Refusing the first start, then the second, covers failure with no thread running yet and with
  // one already started. In both cases the session ends in the error state and all three ports are
  // released.
  for (const int refused_start : {1, 2}) {
    auto starts = std::make_shared<int>(0);
    auto s = session([starts, refused_start](RemoteServices& services) {
      services.start_thread = [starts, refused_start](std::function<void()> body) -> Result<std::thread> {
        // starts is shared so that the count survives copies of the lambda. The start whose number
        // matches refused_start is the one refused.
        if (++*starts == refused_start) return error_from_static(thread_start_failed_sentence);
        return start_system_thread(std::move(body));
      };
    });
    const auto result = run_remote_listener(s);
    ASSERT_FALSE(result) << refused_start;
    EXPECT_EQ(result.error().sentence(), "Não foi possível iniciar o acesso remoto.");
    const auto snapshot = remote_snapshot(*s);
    EXPECT_EQ(snapshot.state, "error");
    EXPECT_EQ(snapshot.message, "Não foi possível iniciar o acesso remoto.");
    EXPECT_TRUE(port_free(video_port));
    EXPECT_TRUE(port_free(control_port));
    EXPECT_TRUE(port_free(data_port));
  }
}

TEST_F(ClientListener, RefusedParametersAndAPreparationRefusalCreateNothing) {
  auto refused = std::make_shared<RemoteSession>(
      [] {
        auto p = testing::start_params("client");
        // A different interface name makes the parameters invalid before any firewall or
        // PowerShell work starts.
        p.interface_name = "Other";
        return p;
      }(),
      std::make_shared<const RemoteServices>(default_remote_services()));
  EXPECT_EQ(run_remote_listener(refused).error().sentence(),
            "A autorização do acesso remoto é inválida.");
  auto blocked = session([](RemoteServices& services) {
    services.prepare_firewall = [] {
      return Result<void>(error_from_static("O Windows não confirmou a preparação do firewall."));
    };
  });
  EXPECT_EQ(run_remote_listener(blocked).error().sentence(),
            "O Windows não confirmou a preparação do firewall.");
  auto unknown = session([](RemoteServices& services) {
    services.program_path = [] { return Result<std::string>(error_from_static("x")); };
  });
  EXPECT_EQ(run_remote_listener(unknown).error().sentence(),
            "O aplicativo remoto não pôde ser identificado.");
  // None of the three refusals ran a script, because validation, preparation and program
  // identification all come before rule creation.
  EXPECT_TRUE(scripts().empty());
}

TEST_F(ClientListener, RemovalOfAGoneRuleAndOfAChangedOne) {
  // The real runner is used, so its scripts reach the fake powershell.exe and are recorded.
  const ScriptRunner runner = default_remote_services().run_script;
  auto gone = sample_rule();
  ASSERT_TRUE(remove_remote_firewall_rule(gone, runner));
  EXPECT_TRUE(gone.removed);
  // The first removal marked the rule removed, so this call sees the flag and runs nothing, which
  // leaves one recorded script.
  ASSERT_TRUE(remove_remote_firewall_rule(gone, runner));  // already removed: nothing runs
  EXPECT_EQ(scripts().size(), 1u);

  // The fake now answers the way the ownership check's throw would: exit code 1 with the message
  // on standard error.
  windows.set_reply(FakeProgram::powershell,
                    FakeReply{.standard_error = "Rule ownership changed", .exit_code = 1});
  auto changed = sample_rule();
  // A 32-byte secret is attached so the test can check that discarding clears it even when removal
  // is refused.
  changed.credential = base::Secret(32);
  const auto refused = remove_remote_firewall_rule(changed, runner);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(),
            "A limpeza do acesso remoto falhou no Windows (código 1). Envie um relatório para "
            "verificar esta etapa.");
  EXPECT_FALSE(changed.removed);
  // The discard returns no result. It tries removal once more and, as checked below, wipes the
  // credential.
  drop_remote_firewall_rule(changed, runner);
  EXPECT_EQ(scripts().size(), 3u);  // the discard tried once more
  EXPECT_TRUE(changed.credential.empty());
}

}  // namespace
}  // namespace kivo::remote

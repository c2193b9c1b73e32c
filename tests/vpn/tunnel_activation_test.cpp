// Bringing the tunnel up: the protected configuration, the elevated installation, and every
// refusal on the way, each leaving behind exactly what a later removal needs.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/elevated_runner.h"
#include "support/fake_elevation.h"
#include "tunnel_fixture.h"
#include "vpn/tunnel_config.h"
#include "vpn/tunnel_service.h"

namespace kivo::vpn::test {
namespace {

using namespace std::chrono_literals;
using test_support::FakeProgram;
using test_support::FakeReply;
using test_support::FakeServiceEffect;

// Reads the whole file as bytes, so comparisons see exactly what was written.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The service name the installation is expected to register, built from the client tunnel's name.
const std::string service_name = "WireGuardTunnel$" + std::string(client_tunnel);

// Folds success into the word "success" so one comparison covers both outcomes.
std::string sentence_of(const Result<void>& result) {
  return result ? std::string("success") : result.error().sentence();
}

TEST_F(TunnelTest, ActivationProtectsTheFolderWritesTheConfigAndInstallsTheService) {
  // wg reports a handshake ten seconds old, inside the 180-second window, so activation ends
  // connected.
  answer_handshake_at(clock_.unix_now() - 10);
  VpnState state = configured_state();
  activate(state);

  const auto icacls = calls(FakeProgram::icacls);
  ASSERT_EQ(icacls.size(), 1U);
  // The folder loses its inherited rights and gives full control to three principals. Each grant
  // carries (OI)(CI), so it passes to files and subfolders created inside.
  EXPECT_EQ(icacls[0].arguments,
            (std::vector<std::string>{tunnel_folder().string(), "/inheritance:r", "/grant:r",
                                      "*S-1-5-21-1-2-3-1001:(OI)(CI)F", "*S-1-5-18:(OI)(CI)F",
                                      "*S-1-5-32-544:(OI)(CI)F"}));
  // Nothing is piped into icacls.
  EXPECT_EQ(icacls[0].standard_input, "");

  // The expected key-bearing config text, built from the same state and parameters and held as a
  // Secret.
  const base::Secret expected = tunnel_config_text(state, valid_config());
  EXPECT_EQ(read_file(config_file()), std::string(expected.view()));
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  // The config is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(tunnel_folder().c_str(), &st), 0);
  // The tunnel folder is likewise owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  // The quoted path reaches the program as one argument.
  const auto wireguard = calls(FakeProgram::wireguard);
  ASSERT_EQ(wireguard.size(), 1U);
  EXPECT_EQ(wireguard[0].arguments,
            (std::vector<std::string>{"/installtunnelservice", config_file().string()}));
  // After the installer runs, the service manager shows the service running.
  EXPECT_EQ(windows_.service_record(service_name), "running");

  const auto wg = calls(FakeProgram::wg);
  ASSERT_EQ(wg.size(), 1U);
  // Exactly one handshake query runs, after installation, for the tunnel's name.
  EXPECT_EQ(wg[0].arguments,
            (std::vector<std::string>{"show", std::string(client_tunnel), "latest-handshakes"}));

  // The state keeps the config path and the installed flag that a later removal relies on.
  EXPECT_EQ(state.config_path, config_file());
  EXPECT_EQ(state.tunnel_name, std::string(client_tunnel));
  EXPECT_TRUE(state.service_installed);
  EXPECT_EQ(state.status, VpnStatus::connected);
  EXPECT_FALSE(state.service_started);  // a confirmed handshake ends the start-up grace

  // Each stage writes exactly one record: the activation, the handshake query with exit code 0,
  // and the move to connected.
  const auto activation = records("vpn.activate");
  ASSERT_EQ(activation.size(), 1U);
  EXPECT_EQ(activation[0]["outcome"], "ok");
  const auto query = records("vpn.handshake_query");
  ASSERT_EQ(query.size(), 1U);
  EXPECT_EQ(query[0]["outcome"], "ok");
  EXPECT_EQ(query[0]["exitCode"], 0);
  const auto changed = records("vpn.state");
  ASSERT_EQ(changed.size(), 1U);
  EXPECT_EQ(changed[0]["outcome"], "connected");
}

TEST_F(TunnelTest, TechnicianTunnelIsNamedWithT) {
  VpnState state = configured_state();
  ASSERT_TRUE(activate_vpn_tunnel(state, session_id, "technician"));
  // The technician role puts a T ahead of the session identifier in the tunnel name, and the
  // service record uses the same name.
  EXPECT_EQ(state.tunnel_name, "KivoTsess1234abcd5678");
  EXPECT_EQ(windows_.service_record("WireGuardTunnel$KivoTsess1234abcd5678"), "running");
}

TEST_F(TunnelTest, AnOlderConfigFileOrALinkInItsPlaceIsReplacedNotFollowed) {
  std::filesystem::create_directories(tunnel_folder());
  const auto elsewhere = platform_.root() / "elsewhere";
  std::ofstream(elsewhere) << "untouched";
  // A symlink stands where the config goes and points outside the folder.
  std::filesystem::create_symlink(elsewhere, config_file());
  VpnState state = configured_state();
  activate(state);
  // The link's target keeps its text, and the link becomes a plain file holding the config.
  EXPECT_EQ(read_file(elsewhere), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(config_file()));
  EXPECT_EQ(read_file(config_file()), std::string(tunnel_config_text(state, valid_config()).view()));
}

TEST_F(TunnelTest, ALinkOnTheWayToThePrivateFolderIsRefused) {
  const auto elsewhere = platform_.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(platform_.local_app_data() / "KivoUSB");
  // The vpn folder itself is a link to another directory.
  std::filesystem::create_directory_symlink(elsewhere, platform_.local_app_data() / "KivoUSB" / "vpn");
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "Não foi possível criar a pasta privada da VPN.");
  // Nothing is created in the link's target and icacls never runs. The state records no config
  // path and no installation.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(calls(FakeProgram::icacls).empty());
  EXPECT_FALSE(state.service_installed);
  EXPECT_FALSE(state.config_path);
}

TEST_F(TunnelTest, AFolderOfAnotherUserOnTheWayIsRefused) {
  const auto vpn_folder = platform_.local_app_data() / "KivoUSB" / "vpn";
  std::filesystem::create_directories(vpn_folder);
  // The vpn folder now has an owner other than the test's user, so activation refuses it and
  // creates no tunnel folder.
  ASSERT_EQ(::chown(vpn_folder.c_str(), 4321, 4321), 0);
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "Não foi possível criar a pasta privada da VPN.");
  EXPECT_FALSE(std::filesystem::exists(tunnel_folder()));
}

TEST_F(TunnelTest, ActivationNeedsBothPrograms) {
  // Removing wg alone is enough to stop activation before the installer runs.
  std::filesystem::remove(windows_.path_of(FakeProgram::wg));
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "Instale o WireGuard oficial e tente ativar a VPN novamente.");
  // The state asks for an installation, and a single error record is journaled.
  EXPECT_EQ(state.status, VpnStatus::needs_install);
  EXPECT_TRUE(calls(FakeProgram::wireguard).empty());
  ASSERT_EQ(records("vpn.activate").size(), 1U);
  EXPECT_EQ(records("vpn.activate")[0]["outcome"], "error");
}

TEST_F(TunnelTest, ActivationWithoutParametersWaitsForApproval) {
  // A fresh state has no tunnel parameters, so activation stops and nothing is installed.
  VpnState state = new_vpn_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "Aguarde a aprovação do técnico para ativar a VPN.");
  EXPECT_FALSE(state.service_installed);
}

TEST_F(TunnelTest, ShortSessionIdIsRefusedBeforeAnythingIsWritten) {
  VpnState state = configured_state();
  // A session identifier of this form is refused before the vpn folder exists on disk.
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, "ab-cd-ef", "client")),
            "Identificador de sessão inválido.");
  EXPECT_FALSE(std::filesystem::exists(platform_.local_app_data() / "KivoUSB" / "vpn"));
}

TEST_F(TunnelTest, UntrustedWireGuardStopsActivation) {
  // The installer's file fails the trust check, so neither it nor icacls runs.
  windows_.trust_file(test_support::FakeWindows::relative_path(FakeProgram::wireguard),
                      test_support::FakeTrust::none);
  VpnState state = configured_state();
  EXPECT_FALSE(activate_vpn_tunnel(state, session_id, "client"));
  EXPECT_TRUE(calls(FakeProgram::wireguard).empty());
  EXPECT_TRUE(calls(FakeProgram::icacls).empty());
}

// Each row holds an icacls failure: the fake's reply, whether its file may be executed, and the
// sentence expected.
struct IcaclsCase {
  const char* name;
  FakeReply reply;
  bool executable;
  std::string sentence;
};

class IcaclsFailure : public TunnelTest, public ::testing::WithParamInterface<IcaclsCase> {};

TEST_P(IcaclsFailure, StopsBeforeTheKeyIsWritten) {
  windows_.set_reply(FakeProgram::icacls, GetParam().reply);
  // Leaving only owner read on the file means the program cannot be started.
  if (!GetParam().executable) {
    std::filesystem::permissions(windows_.path_of(FakeProgram::icacls),
                                 std::filesystem::perms::owner_read);
  }
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")), GetParam().sentence);
  // Every icacls failure stops before the config, and with it the key, is written. It leaves no
  // path to remove and no installation.
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  EXPECT_FALSE(state.config_path);
  EXPECT_FALSE(state.service_installed);
  EXPECT_TRUE(calls(FakeProgram::wireguard).empty());
}

// A nonzero exit and a hang give the same sentence, while a program that cannot start gives
// another. Each row's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, IcaclsFailure,
    ::testing::Values(
        IcaclsCase{"refused", {.exit_code = 5}, true,
                   "O Windows não confirmou a proteção da configuração VPN."},
        IcaclsCase{"hung", {.hang = true}, true,
                   "O Windows não confirmou a proteção da configuração VPN."},
        IcaclsCase{"cannot_start", {}, false,
                   "Não foi possível aplicar a proteção Windows à configuração VPN."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TunnelTest, UntrustedIcaclsIsNotRun) {
  // The untrusted icacls never runs, and no config is written.
  windows_.trust_file(test_support::FakeWindows::relative_path(FakeProgram::icacls),
                      test_support::FakeTrust::none);
  VpnState state = configured_state();
  EXPECT_FALSE(activate_vpn_tunnel(state, session_id, "client"));
  EXPECT_TRUE(calls(FakeProgram::icacls).empty());
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(TunnelTest, PathWithADoubleQuoteIsWrittenButNotInstalled) {
  const auto quoted = platform_.root() / "Local \"Data\"";
  std::filesystem::create_directories(quoted);
  // Local app data now points into a folder whose name holds a double quote.
  platform_.folders().local_app_data_path = quoted;
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "O caminho da configuração contém caracteres não permitidos.");
  // The file exists under the quoted folder: the refusal comes after writing and before
  // installing.
  const auto file = quoted / "KivoUSB" / "vpn" / std::string(client_tunnel) /
                    (std::string(client_tunnel) + ".conf");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(state.config_path, file);  // a removal deletes it
  EXPECT_FALSE(state.service_installed);
  EXPECT_TRUE(calls(FakeProgram::wireguard).empty());
  // Removal succeeds with no service installed and deletes the written file.
  EXPECT_TRUE(remove_vpn_tunnel(state));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TunnelTest, FailedInstallationKeepsTheFlagAndNeedsAdmin) {
  // The installer exits with code 1.
  windows_.set_reply(FakeProgram::wireguard, {.exit_code = 1});
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "O serviço VPN não confirmou a operação. Confira se o WireGuard está instalado "
            "corretamente.");
  // The status asks for an administrator and the installed flag stays set, so a later removal
  // still tries the service. No handshake is queried.
  EXPECT_EQ(state.status, VpnStatus::needs_admin);
  EXPECT_TRUE(state.service_installed);
  EXPECT_EQ(state.config_path, config_file());
  EXPECT_TRUE(calls(FakeProgram::wg).empty());
}

// The user declines the prompt; the next activation finds no service, clears the flag and
// installs it.
TEST_F(TunnelTest, DeclinedPromptThenASecondActivationInstalls) {
  test_support::FakeElevation declining;
  // The fake elevation refuses with the cancelled code.
  declining.refusal = platform::elevation_error_cancelled;
  platform::Platform with_prompt = platform::current();
  // A copy taken before the prompt is installed, used below to restore the platform without it.
  platform::Platform without_prompt = with_prompt;
  with_prompt.elevation = &declining;
  platform::install(with_prompt);
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "A autorização do Windows foi cancelada. A VPN não foi alterada.");
  EXPECT_EQ(state.status, VpnStatus::needs_admin);
  EXPECT_TRUE(state.service_installed);
  // A declined prompt leaves no pending operation behind.
  EXPECT_FALSE(state.pending_operation);

  // With the earlier platform back, the second activation succeeds and the service ends up
  // running.
  platform::install(without_prompt);
  answer_handshake_at(clock_.unix_now());
  activate(state);
  EXPECT_EQ(windows_.service_record(service_name), "running");
  EXPECT_EQ(state.status, VpnStatus::connected);
  EXPECT_EQ(records("vpn.activate").back()["outcome"], "ok");
}

TEST_F(TunnelTest, InstalledServiceStillThereIsOnlyQueried) {
  VpnState state = configured_state();
  activate(state);
  // The config is changed by hand between the two activations.
  std::ofstream(config_file(), std::ios::trunc) << "changed by hand";
  answer_handshake_at(clock_.unix_now() - 1);
  activate(state);
  // The second activation leaves the file alone and runs neither icacls nor the installer again.
  // Only a second handshake query runs, and the record reads existing_service.
  EXPECT_EQ(read_file(config_file()), "changed by hand");
  EXPECT_EQ(calls(FakeProgram::wireguard).size(), 1U);
  EXPECT_EQ(calls(FakeProgram::icacls).size(), 1U);
  EXPECT_EQ(calls(FakeProgram::wg).size(), 2U);
  EXPECT_EQ(state.status, VpnStatus::connected);
  EXPECT_EQ(records("vpn.activate").back()["outcome"], "existing_service");
}

TEST_F(TunnelTest, PendingElevatedRunBlocksActivationUntilItEnds) {
  auto log = std::make_shared<test_support::FakeProcessLog>();
  VpnState state = configured_state();
  // The pending run is still going at the first activation's poll and has ended by the second's.
  state.pending_operation.emplace(std::make_unique<test_support::FakeChildProcess>(
      test_support::FakeProcessScript{.polls_before_end = 1}, log));
  // The refusal keeps the run pending and never starts the installer.
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "Uma operação VPN ainda está em andamento no Windows. Aguarde para tentar novamente.");
  EXPECT_TRUE(state.pending_operation);
  EXPECT_TRUE(calls(FakeProgram::wireguard).empty());

  // The next activation reaps and closes the ended process, then goes on with the installation.
  activate(state);
  EXPECT_FALSE(state.pending_operation);
  EXPECT_TRUE(log->reaped);
  EXPECT_TRUE(log->closed);
}

// An installation that outlives the elevated wait is kept as the pending operation.
TEST_F(TunnelTest, InstallationStillRunningAfterTheWaitIsKeptPending) {
  // The installer hangs and touches no service, so the elevated wait gives up while it is still
  // running.
  windows_.set_reply(FakeProgram::wireguard, {.hang = true, .services = FakeServiceEffect::none});
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(activate_vpn_tunnel(state, session_id, "client")),
            "A operação VPN ainda está em andamento no Windows. Aguarde e tente encerrar "
            "novamente.");
  // The running installer becomes the pending operation, and the installed flag stays set.
  ASSERT_TRUE(state.pending_operation);
  EXPECT_EQ(state.status, VpnStatus::needs_admin);
  EXPECT_TRUE(state.service_installed);
  // Removal is refused while that installation is pending.
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state)),
            "Uma operação VPN ainda está em andamento no Windows. Aguarde para tentar novamente.");
  // Ends the hung process group so it does not outlive the test.
  state.pending_operation->process().kill_group();
}

}  // namespace
}  // namespace kivo::vpn::test

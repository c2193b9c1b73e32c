// Taking the tunnel down: the service removed and waited for, the private files deleted, and
// every failure keeping what a later attempt needs.
#include <fstream>

#include "support/fake_elevation.h"
#include "tunnel_fixture.h"
#include "vpn/tunnel_service.h"

namespace kivo::vpn::test {
namespace {

using namespace std::chrono_literals;
using test_support::FakeProgram;
using test_support::FakeServiceEffect;

// The record name the fake service manager keeps for the client tunnel; tests use it to set, read
// and delete the service's record.
const std::string service_name = "WireGuardTunnel$" + std::string(client_tunnel);
// Expected when the service is still marked for deletion once service_removal_limit has passed.
const std::string still_stopping =
    "O serviço VPN ainda está encerrando no Windows após 10 segundos. Os registros locais foram "
    "preservados; tente remover novamente.";

std::string sentence_of(const Result<void>& result) {
  return result ? std::string("success") : result.error().sentence();
}

class ActiveTunnel : public TunnelTest {
 protected:
  // A current handshake is scripted before activation. Each test therefore starts from an
  // installed tunnel, with the install already counted as one wireguard.exe call.
  ActiveTunnel() {
    answer_handshake_at(clock_.unix_now());
    activate(state_);
  }

  // Every per-installation field must be empty and the status not_configured. The 32-byte private
  // key is kept, so the key pair survives removal.
  void expect_cleared() const {
    EXPECT_EQ(state_.status, VpnStatus::not_configured);
    EXPECT_FALSE(state_.service_installed);
    EXPECT_FALSE(state_.config_path);
    EXPECT_FALSE(state_.config);
    EXPECT_FALSE(state_.tunnel_name);
    EXPECT_FALSE(state_.service_started);
    EXPECT_EQ(state_.private_key.size(), 32U);
  }

  VpnState state_ = configured_state();
};

// Call 0 is the install and call 1 the uninstall. The tunnel folder is deleted while its parent
// folder stays.
TEST_F(ActiveTunnel, RemovalUninstallsTheServiceAndDeletesTheFiles) {
  const std::string public_key = state_.public_key;
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), "success");
  const auto wireguard = calls(FakeProgram::wireguard);
  ASSERT_EQ(wireguard.size(), 2U);
  EXPECT_EQ(wireguard[1].arguments,
            (std::vector<std::string>{"/uninstalltunnelservice", std::string(client_tunnel)}));
  EXPECT_FALSE(windows_.service_record(service_name));
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  EXPECT_FALSE(std::filesystem::exists(tunnel_folder()));
  EXPECT_TRUE(std::filesystem::exists(tunnel_folder().parent_path()));
  expect_cleared();
  EXPECT_EQ(state_.public_key, public_key);
  ASSERT_EQ(records("vpn.service_removal").size(), 1U);
  EXPECT_EQ(records("vpn.service_removal")[0]["outcome"], "ok");
}

// The uninstall only marks the service for deletion. The action scheduled at 3 s removes the
// record during one of removal's polling sleeps, so removal succeeds after at least 3 s and before
// the limit.
TEST_F(ActiveTunnel, ServiceThatGoesAwayWithinTenSecondsIsWaitedFor) {
  windows_.set_reply(FakeProgram::wireguard, {.services = FakeServiceEffect::mark_for_deletion});
  clock_.at(3s, [this] { windows_.remove_service_record(service_name); });
  const base::MonoTime before = clock_.now();
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), "success");
  EXPECT_GE(clock_.now() - before, 3s);
  EXPECT_LT(clock_.now() - before, service_removal_limit);
  expect_cleared();
}

// Nothing removes the record, so removal waits the full limit and keeps the flag, file, path and
// name for a retry. The retry finds the service absent and does not run wireguard.exe again,
// leaving the call count at 2.
TEST_F(ActiveTunnel, ServiceStillMarkedForDeletionAfterTenSecondsKeepsEverything) {
  windows_.set_reply(FakeProgram::wireguard, {.services = FakeServiceEffect::mark_for_deletion});
  const base::MonoTime before = clock_.now();
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), still_stopping);
  EXPECT_GE(clock_.now() - before, service_removal_limit);
  EXPECT_TRUE(state_.service_installed);
  EXPECT_TRUE(std::filesystem::exists(config_file()));
  EXPECT_EQ(state_.config_path, config_file());
  EXPECT_EQ(state_.tunnel_name, std::string(client_tunnel));
  EXPECT_EQ(records("vpn.service_removal").back()["outcome"], "pending_deletion");

  // Once the system has let go of it, a second removal finds it absent and finishes.
  windows_.remove_service_record(service_name);
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), "success");
  EXPECT_EQ(calls(FakeProgram::wireguard).size(), 2U);
  expect_cleared();
}

// With the uninstall failing, the service record stays running and no removal record is written.
TEST_F(ActiveTunnel, FailedUninstallKeepsTheFlagAndTheFile) {
  windows_.set_reply(FakeProgram::wireguard, {.exit_code = 1});
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)),
            "O serviço VPN não confirmou a operação. Confira se o WireGuard está instalado "
            "corretamente.");
  EXPECT_TRUE(state_.service_installed);
  EXPECT_TRUE(std::filesystem::exists(config_file()));
  EXPECT_EQ(windows_.service_record(service_name), "running");
  EXPECT_TRUE(records("vpn.service_removal").empty());
}

// The uninstall hangs, so removal returns with the run kept in pending_operation. The test kills
// that run's process group and waits until it has ended. A second removal then drops the ended run
// and uninstalls normally.
TEST_F(ActiveTunnel, UninstallStillRunningAfterTheWaitIsKeptPending) {
  windows_.set_reply(FakeProgram::wireguard, {.hang = true, .services = FakeServiceEffect::none});
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)),
            "A operação VPN ainda está em andamento no Windows. Aguarde e tente encerrar "
            "novamente.");
  ASSERT_TRUE(state_.pending_operation);
  EXPECT_TRUE(state_.service_installed);
  state_.pending_operation->process().kill_group();
  while (!state_.pending_operation->has_ended()) {
  }
  // The ended run is let go of; the service is still there and is removed now.
  windows_.set_reply(FakeProgram::wireguard, {});
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), "success");
  EXPECT_FALSE(state_.pending_operation);
  expect_cleared();
}

// With the record already gone, no uninstall runs and only the install call is counted. The config
// file is still deleted.
TEST_F(ActiveTunnel, ServiceAlreadyGoneIsNotUninstalledAgain) {
  windows_.remove_service_record(service_name);
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), "success");
  EXPECT_EQ(calls(FakeProgram::wireguard).size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  expect_cleared();
}

// An already missing config file does not make removal fail.
TEST_F(ActiveTunnel, ConfigFileAlreadyGoneStillFinishes) {
  std::filesystem::remove(config_file());
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), "success");
  expect_cleared();
}

// The folder is removed only when the config file was its last entry; an unrelated file keeps it
// in place.
TEST_F(ActiveTunnel, FolderWithOtherFilesStays) {
  std::ofstream(tunnel_folder() / "other") << "x";
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), "success");
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  EXPECT_TRUE(std::filesystem::exists(tunnel_folder() / "other"));
}

// Both refusals, a missing tunnel name and then a missing wireguard.exe, leave the installed flag
// and the config file in place for a later attempt.
TEST_F(ActiveTunnel, RemovalRefusals) {
  state_.tunnel_name.reset();
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)), "Identificador do túnel indisponível.");
  std::filesystem::remove(windows_.path_of(FakeProgram::wireguard));
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state_)),
            "WireGuard indisponível; não foi possível remover o túnel.");
  EXPECT_TRUE(state_.service_installed);
  EXPECT_TRUE(std::filesystem::exists(config_file()));
}

// A state that was configured but never activated needs no wireguard.exe call. Removal only clears
// the config and resets the status.
TEST_F(TunnelTest, RemovalOfAnUntouchedTunnelOnlyResetsTheState) {
  VpnState state = configured_state();
  EXPECT_EQ(sentence_of(remove_vpn_tunnel(state)), "success");
  EXPECT_TRUE(calls(FakeProgram::wireguard).empty());
  EXPECT_FALSE(state.config);
  EXPECT_EQ(state.status, VpnStatus::not_configured);
}

// The service manager's answers, through the Linux reading of the records wireguard.exe keeps.
TEST_F(TunnelTest, ServicePresenceAsTheManagerReportsIt) {
  // Presence is read from the records under the fake services folder. "running" and
  // "marked_for_deletion" both count as present; only a missing record is absent.
  const auto state = [&] { return tunnel_service_state(client_tunnel); };
  EXPECT_EQ(state(), ServicePresence::absent);  // no services folder yet
  windows_.set_service_record(service_name, "running");
  EXPECT_EQ(state(), ServicePresence::present);
  windows_.set_service_record(service_name, "marked_for_deletion");
  EXPECT_EQ(state(), ServicePresence::present);
  windows_.remove_service_record(service_name);
  EXPECT_EQ(state(), ServicePresence::absent);

  // A directory, and then a symbolic link, in the record's place is not read as a record, so the
  // removal cannot be confirmed.
  std::filesystem::create_directory(windows_.services_folder() / service_name);
  EXPECT_EQ(state().error().sentence(), "Não foi possível confirmar a remoção do serviço VPN.");
  std::filesystem::remove(windows_.services_folder() / service_name);
  std::filesystem::create_symlink("/etc/hostname", windows_.services_folder() / service_name);
  EXPECT_EQ(state().error().sentence(), "Não foi possível confirmar a remoção do serviço VPN.");
  std::filesystem::remove(windows_.services_folder() / service_name);

  // Records anyone could have written are not the manager's.
  std::filesystem::permissions(windows_.services_folder(), std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  // This is the same sentence that a platform without any services facility gives below.
  EXPECT_EQ(state().error().sentence(), "Não foi possível verificar o serviço VPN no Windows.");

  // The changed platform is undone by the fixture's destructor, which reinstalls the platform
  // saved before the test.
  platform::Platform without = platform::current();
  without.services = nullptr;
  platform::install(without);
  EXPECT_EQ(state().error().sentence(), "Não foi possível verificar o serviço VPN no Windows.");
}

}  // namespace
}  // namespace kivo::vpn::test

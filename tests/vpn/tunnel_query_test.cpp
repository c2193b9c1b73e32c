// The tunnel's state from wg.exe: handshakes, the start-up grace, a hung or failing wg.exe and
// oversized output.
#include "tunnel_fixture.h"
#include "vpn/tunnel_service.h"

namespace kivo::vpn::test {
namespace {

using namespace std::chrono_literals;
using test_support::FakeProgram;
using test_support::FakeReply;

// Collapses a result to one comparable string, either "success" or the error's sentence, so a
// single EXPECT_EQ checks both the outcome and the wording.
std::string sentence_of(const Result<void>& result) {
  return result ? std::string("success") : result.error().sentence();
}

// The exact sentence expected when wg.exe outlives the query limit after the start-up grace.
const std::string timed_out =
    "A consulta local ao WireGuard excedeu 4 segundos. O serviço não respondeu após a "
    "inicialização; consulte o log de diagnóstico e tente ativar novamente.";

// The code is an exit code or a system error number; for example, refused("1") is the sentence for
// wg.exe exiting with 1.
std::string refused(std::string_view code) {
  return "O Windows ainda não permite consultar o túnel WireGuard (código " + std::string(code) +
         "). Consulte o log de diagnóstico e o serviço WireGuard; a mensagem não indica por si só "
         "necessidade de reiniciar.";
}

// An installed tunnel whose start-up grace has passed.
class InstalledTunnel : public TunnelTest {
 protected:
  // During activation wg.exe answers with empty output. Advancing by the full grace then puts
  // every later query past start-up, so a failure there is an error rather than initialisation.
  InstalledTunnel() {
    windows_.set_reply(FakeProgram::wg, {});
    activate(state_);
    clock_.advance(service_startup_grace);
  }

  VpnState state_ = configured_state();
};

struct HandshakeCase {
  const char* name;
  // -1 stands for no handshake at all, and any other negative age places the handshake in the
  // future.
  std::int64_t age;  // seconds before now
  VpnStatus status;
};

class HandshakeAge : public InstalledTunnel, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeAge, DecidesConnected) {
  // Age -1 becomes Unix time 0, which the table treats as "never". Other ages count back from now,
  // so -30 puts the handshake 30 s after now.
  answer_handshake_at(GetParam().age == -1 ? 0 : clock_.unix_now() - GetParam().age);
  EXPECT_EQ(sentence_of(query_vpn_state(state_)), "success");
  EXPECT_EQ(state_.status, GetParam().status);
}

// 179 s reads connected and 180 s does not, so a handshake counts only while it is younger than
// 180 s. A handshake from the future stays connecting.
INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeAge,
    ::testing::Values(HandshakeCase{"never", -1, VpnStatus::connecting},
                      HandshakeCase{"age_179", 179, VpnStatus::connected},
                      HandshakeCase{"age_180", 180, VpnStatus::connecting},
                      HandshakeCase{"future", -30, VpnStatus::connecting}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A third field, or the key with its first character set to 'a', is not read as a handshake. The
// status stays connecting even with a current timestamp.
TEST_F(InstalledTunnel, OnlyExactlyTwoFieldsWithTheExactKeyCount) {
  const std::string t = std::to_string(clock_.unix_now());
  const std::string key = valid_config().server_public_key;
  std::string lower = key;
  lower[0] = 'a';
  for (const std::string& output : {key + "\t" + t + "\t0\n", lower + "\t" + t + "\n"}) {
    windows_.set_reply(FakeProgram::wg, {.standard_output = output});
    EXPECT_TRUE(query_vpn_state(state_));
    EXPECT_EQ(state_.status, VpnStatus::connecting) << output;
  }
}

// Three queries yield connected, connected again (unchanged), then connecting from a 500 s old
// handshake. Only the two changes produce vpn.state records.
TEST_F(InstalledTunnel, ChangesOfTheStatusWordAreJournaled) {
  answer_handshake_at(clock_.unix_now());
  ASSERT_TRUE(query_vpn_state(state_));
  ASSERT_TRUE(query_vpn_state(state_));  // unchanged: no record
  answer_handshake_at(clock_.unix_now() - 500);
  ASSERT_TRUE(query_vpn_state(state_));
  const auto changes = records("vpn.state");
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_EQ(changes[0]["outcome"], "connected");
  EXPECT_EQ(changes[1]["outcome"], "connecting");
}

// With no service installed, the query succeeds without starting wg.exe and the status stays
// not_configured.
TEST_F(TunnelTest, NothingIsAskedWhileNoServiceWasInstalled) {
  VpnState state = configured_state();
  EXPECT_TRUE(query_vpn_state(state));
  EXPECT_TRUE(calls(FakeProgram::wg).empty());
  EXPECT_EQ(state.status, VpnStatus::not_configured);
}

// In this test the grace ends at 20 s after installation. A failing query at 0 s and at 19 s is
// start-up, giving two initializing records. At 20 s it becomes an error carrying refused("1") and
// a query_failed_after_grace record.
TEST_F(TunnelTest, FailingQueryIsStartUpWithinTheGraceAndAnErrorAfterIt) {
  windows_.set_reply(FakeProgram::wg, {.exit_code = 1});
  VpnState state = configured_state();
  activate(state);  // the query right after the installation fails inside the grace
  EXPECT_EQ(state.status, VpnStatus::connecting);
  clock_.advance(19s);
  EXPECT_EQ(sentence_of(query_vpn_state(state)), "success");
  EXPECT_EQ(state.status, VpnStatus::connecting);
  clock_.advance(1s);
  EXPECT_EQ(sentence_of(query_vpn_state(state)), refused("1"));
  EXPECT_EQ(state.status, VpnStatus::error);

  const auto startup = records("vpn.service_startup");
  ASSERT_EQ(startup.size(), 3U);
  EXPECT_EQ(startup[0]["outcome"], "initializing");
  EXPECT_EQ(startup[1]["outcome"], "initializing");
  EXPECT_EQ(startup[2]["outcome"], "query_failed_after_grace");
  EXPECT_EQ(startup[2]["exitCode"], 1);
  EXPECT_EQ(records("vpn.handshake_query").back()["outcome"], "error");
  EXPECT_EQ(records("vpn.handshake_query").back()["exitCode"], 1);
}

// A hung wg.exe costs at least handshake_query_limit of manual time. Its timeout record has a null
// exit code, and no call is left running. After the grace, the same hang gives timed_out and error
// status.
TEST_F(TunnelTest, HungWgIsEndedAfterFourSeconds) {
  windows_.set_reply(FakeProgram::wg, {.hang = true});
  VpnState state = configured_state();
  const base::MonoTime before = clock_.now();
  activate(state);
  EXPECT_EQ(state.status, VpnStatus::connecting);  // inside the grace: no sentence
  EXPECT_GE(clock_.now() - before, handshake_query_limit);
  const auto query = records("vpn.handshake_query");
  ASSERT_EQ(query.size(), 1U);
  EXPECT_EQ(query[0]["outcome"], "timeout");
  EXPECT_EQ(query[0]["exitCode"], nullptr);
  EXPECT_FALSE(windows_.has_running_call());

  clock_.advance(service_startup_grace);
  EXPECT_EQ(sentence_of(query_vpn_state(state)), timed_out);
  EXPECT_EQ(state.status, VpnStatus::error);
  EXPECT_EQ(records("vpn.service_startup").back()["outcome"], "query_failed_after_grace");
}

struct OutputCase {
  const char* name;
  // Byte counts of the scripted standard output and standard error.
  std::size_t output;
  std::size_t error;
  bool succeeds;
};

class WgOutputSize : public InstalledTunnel, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(WgOutputSize, OversizedOutputFailsEvenWithExitCodeZero) {
  windows_.set_reply(FakeProgram::wg, {.standard_output = std::string(GetParam().output, 'o'),
                                       .standard_error = std::string(GetParam().error, 'e')});
  const auto result = query_vpn_state(state_);
  if (GetParam().succeeds) {
    EXPECT_EQ(sentence_of(result), "success");
    EXPECT_EQ(state_.status, VpnStatus::connecting);
  } else {
    EXPECT_EQ(sentence_of(result), refused("0"));
    EXPECT_EQ(state_.status, VpnStatus::error);
  }
}

// 16384 bytes of output and 4096 of errors pass. One byte more in either stream fails with
// refused("0"), although the exit code is 0.
INSTANTIATE_TEST_SUITE_P(Table, WgOutputSize,
                         ::testing::Values(OutputCase{"at_limits", 16384, 4096, true},
                                           OutputCase{"output_over", 16385, 0, false},
                                           OutputCase{"errors_over", 0, 4097, false},
                                           OutputCase{"far_over", 1'000'000, 0, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// With only owner_read left, wg.exe cannot be started. EACCES then appears as the code in both the
// sentence and the journal record.
TEST_F(InstalledTunnel, WgThatCannotStartNamesTheSystemCode) {
  std::filesystem::permissions(windows_.path_of(FakeProgram::wg), std::filesystem::perms::owner_read);
  EXPECT_EQ(sentence_of(query_vpn_state(state_)), refused(std::to_string(EACCES)));
  EXPECT_EQ(records("vpn.handshake_query").back()["exitCode"], EACCES);
}

// The refusals come in turn: an unconfirmed signature sets error status, a missing tunnel name
// gives its own sentence, and a deleted wg.exe sets needs_install.
TEST_F(InstalledTunnel, QueryRefusals) {
  windows_.trust_file(test_support::FakeWindows::relative_path(FakeProgram::wg),
                      test_support::FakeTrust::none);
  EXPECT_EQ(sentence_of(query_vpn_state(state_)),
            "O Windows não confirmou a assinatura de wg.exe. Reinstale o componente VPN oficial "
            "pelo Setup.");
  EXPECT_EQ(state_.status, VpnStatus::error);

  state_.tunnel_name.reset();
  EXPECT_EQ(sentence_of(query_vpn_state(state_)), "O identificador do túnel VPN está indisponível.");

  std::filesystem::remove(windows_.path_of(FakeProgram::wg));
  EXPECT_EQ(sentence_of(query_vpn_state(state_)),
            "O componente VPN não está disponível. Reinstale-o pelo Setup Kivo.");
  EXPECT_EQ(state_.status, VpnStatus::needs_install);
}

}  // namespace
}  // namespace kivo::vpn::test

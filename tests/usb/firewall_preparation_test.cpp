// Preparing the firewall through the fake Windows PowerShell: the reply decides the count or the
// sentence, and one journal record tells what happened.
#include "usb/firewall_preparation.h"

#include "usb/firewall_scripts.h"
#include "windows_fixture.h"

namespace kivo::usb {
namespace {

using FirewallPreparationTest = WindowsFixture;

// Used as the script's reason and as the tail of the sentence expected from prepare_firewall.
const std::string inbound_sentence =
    "A política efetiva não bloqueia entradas por padrão. O Kivo preservou essa política e não "
    "abriu o compartilhamento USB.";

// The result is enabledProfiles, 0 here; the trailing CRLF is tolerated. The PowerShell run and
// the preparation each write one record, under usb.firewall_query and usb.firewall_prepare.
TEST_F(FirewallPreparationTest, PreparedProfilesGiveTheCount) {
  powershell_prints(
      R"({"ready":true,"reasonCode":"prepared","reason":"Firewall preparado; a regra USB será restrita ao par VPN.","enabledProfiles":0})"
      "\r\n");
  EXPECT_EQ(prepare_firewall(), Result<std::uint64_t>(0));

  const auto run = records("usb.firewall_query");
  ASSERT_EQ(run.size(), 1U);
  EXPECT_EQ(run[0]["outcome"], "ok");
  const auto prepare = records("usb.firewall_prepare");
  ASSERT_EQ(prepare.size(), 1U);
  EXPECT_EQ(prepare[0]["outcome"], "ok");
  EXPECT_EQ(prepare[0]["reasonCode"], "prepared");
  EXPECT_EQ(prepare[0]["count"], 0);

  // The script goes to PowerShell whole, behind the hardening prefix.
  const auto sent = scripts();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(sent[0].ends_with(firewall_preparation_script()));
}

// With one profile switched on but ready false, the script's reason follows a prefix saying the
// profiles were activated. The count still records 1.
TEST_F(FirewallPreparationTest, ProfilesSwitchedOnButStillBlocked) {
  powershell_prints(R"({"ready":false,"reasonCode":"inbound_policy","reason":")" +
                    inbound_sentence + R"(","enabledProfiles":1})");
  EXPECT_EQ(sentence(prepare_firewall()),
            "Os perfis necessários foram ativados, mas o compartilhamento continua bloqueado: " +
                inbound_sentence);
  const auto prepare = records("usb.firewall_prepare");
  ASSERT_EQ(prepare.size(), 1U);
  EXPECT_EQ(prepare[0]["outcome"], "policy_blocked");
  EXPECT_EQ(prepare[0]["reasonCode"], "inbound_policy");
  EXPECT_EQ(prepare[0]["count"], 1);
}

// Each of these replies has enabledProfiles 0 and gets the script's reason with no prefix, as
// policy_blocked. "Prepared" with a capital is not the prepared code and is recorded as
// unknown_firewall_state.
TEST_F(FirewallPreparationTest, RefusalsWithoutChangeGiveTheScriptsSentence) {
  struct Case {
    std::string reply;
    std::string reason_code;
  };
  const Case cases[] = {
      {R"({"ready":false,"reasonCode":"policy_unknown","reason":"O Windows retornou perfis desconhecidos ou indefinidos. O Kivo não alterou o firewall.","enabledProfiles":0})",
       "policy_unknown"},
      // A ready reply under another code is no preparation.
      {R"({"ready":true,"reasonCode":"isolated","reason":"O Windows retornou perfis desconhecidos ou indefinidos. O Kivo não alterou o firewall.","enabledProfiles":0})",
       "isolated"},
      {R"({"ready":true,"reasonCode":"Prepared","reason":"O Windows retornou perfis desconhecidos ou indefinidos. O Kivo não alterou o firewall.","enabledProfiles":0})",
       "unknown_firewall_state"},
  };
  for (const Case& c : cases) {
    powershell_prints(c.reply);
    EXPECT_EQ(sentence(prepare_firewall()),
              "O Windows retornou perfis desconhecidos ou indefinidos. O Kivo não alterou o "
              "firewall.")
        << c.reply;
    const auto prepare = records("usb.firewall_prepare");
    EXPECT_EQ(prepare.back()["outcome"], "policy_blocked");
    EXPECT_EQ(prepare.back()["reasonCode"], c.reason_code);
  }
}

// Empty output, a bare true, a reply missing enabledProfiles, and two values are all unreadable.
// Nothing from them reaches the record.
TEST_F(FirewallPreparationTest, UnreadableReplyKeepsTheRecordBare) {
  for (const char* reply :
       {"", "true", R"({"ready":true,"reasonCode":"prepared","reason":"p"})",
        R"({"ready":true,"reasonCode":"prepared","reason":"p","enabledProfiles":0} {})"}) {
    powershell_prints(reply);
    EXPECT_EQ(sentence(prepare_firewall()), "O Windows não confirmou a preparação do firewall.");
    const auto prepare = records("usb.firewall_prepare");
    EXPECT_EQ(prepare.back()["outcome"], "error");
    EXPECT_TRUE(prepare.back()["reasonCode"].is_null());
    EXPECT_TRUE(prepare.back()["count"].is_null());
  }
}

// The runner's failure sentence passes on, and the preparation still records one error.
TEST_F(FirewallPreparationTest, RunnerFailuresPassOn) {
  powershell_prints("", 1);
  EXPECT_EQ(sentence(prepare_firewall()),
            "A preparação local do Firewall do Windows falhou no Windows (código 1). Consulte o "
            "log de diagnóstico dessa etapa.");
  ASSERT_EQ(records("usb.firewall_prepare").size(), 1U);
  EXPECT_EQ(records("usb.firewall_prepare")[0]["outcome"], "error");

  // An untrusted PowerShell never runs.
  windows_.trust_file(test_support::FakeWindows::relative_path(test_support::FakeProgram::powershell),
                      test_support::FakeTrust::none);
  EXPECT_TRUE(sentence(prepare_firewall()).starts_with("Não foi possível validar o PowerShell"));
  // Still one script: the untrusted PowerShell was refused before anything was sent.
  EXPECT_EQ(scripts().size(), 1U);
}

}  // namespace
}  // namespace kivo::usb

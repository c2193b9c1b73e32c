// The read-only firewall checks through the fake Windows PowerShell: the policy query, the
// session rule's verification and the monitor's protection check.
#include "usb/firewall_policy.h"

#include "usb/firewall_scripts.h"
#include "usb/ownership_marker.h"
#include "windows_fixture.h"

namespace kivo::usb {
namespace {

// Passed through into the scripts. The tests only compare it with what the scripts carry.
const std::string usbipd = "/Program Files/usbipd-win/usbipd.exe";

// Alias, session id, then local and peer addresses. Only this address pair is accepted by the
// query.
UsbConnection session_connection() {
  return {"KivoC0123456789abcdef", "sess_0123456789abcdef0123", *vpn::parse_ipv4("10.78.4.5"),
          *vpn::parse_ipv4("10.78.4.6")};
}

using FirewallPolicyTest = WindowsFixture;

// Success needs ready true with reasonCode isolated. Otherwise a not-ready reply's reason becomes
// the sentence, and the outcome follows the code, with profiles_disabled recorded as
// blocked_profiles. isolated when not ready, or prepared when ready, is invalid_response. An
// unknown code like "novo" is recorded as unknown_firewall_state. rulesInspected is always
// recorded as count.
TEST_F(FirewallPolicyTest, QueryOutcomeFollowsTheReasonCode) {
  const std::string unrecognised =
      "O Windows retornou um estado de firewall não reconhecido. O compartilhamento USB continua "
      "bloqueado.";
  struct Case {
    std::string reply;
    std::string result;
    std::string outcome;
    std::string reason_code;
  };
  const Case cases[] = {
      {R"({"ready":true,"rulesInspected":7,"reasonCode":"isolated","reason":"Firewall restrito ao par VPN."})",
       "success", "ok", "isolated"},
      {R"({"ready":false,"rulesInspected":7,"reasonCode":"broad_rule","reason":"Uma regra ampla."})",
       "Uma regra ampla.", "broad_rule", "broad_rule"},
      {R"({"ready":false,"rulesInspected":7,"reasonCode":"blocked_rule","reason":"Um bloqueio."})",
       "Um bloqueio.", "blocked_rule", "blocked_rule"},
      {R"({"ready":false,"rulesInspected":7,"reasonCode":"profiles_disabled","reason":"Perfil."})",
       "Perfil.", "blocked_profiles", "profiles_disabled"},
      {R"({"ready":false,"rulesInspected":7,"reasonCode":"isolated","reason":"Estranho."})",
       "Estranho.", "invalid_response", "isolated"},
      {R"({"ready":true,"rulesInspected":7,"reasonCode":"prepared","reason":"Preparado."})",
       unrecognised, "invalid_response", "prepared"},
      {R"({"ready":true,"rulesInspected":7,"reasonCode":"novo","reason":"Novo."})", unrecognised,
       "invalid_response", "unknown_firewall_state"},
  };
  for (const Case& c : cases) {
    powershell_prints(c.reply + "\n");
    EXPECT_EQ(sentence(query_firewall_policy(session_connection(), usbipd)), c.result) << c.reply;
    const auto record = records("usb.firewall_policy").back();
    EXPECT_EQ(record["outcome"], c.outcome) << c.reply;
    EXPECT_EQ(record["reasonCode"], c.reason_code) << c.reply;
    EXPECT_EQ(record["count"], 7) << c.reply;
  }
  // The script ran with the session's values.
  EXPECT_TRUE(scripts().back().ends_with(firewall_query_script(
      usbipd, "KivoC0123456789abcdef", "10.78.4.5", "10.78.4.6")));
}

TEST_F(FirewallPolicyTest, QueryFailuresBeforeAndAfterTheScript) {
  // A connection outside the session pair never reaches PowerShell.
  UsbConnection wrong = session_connection();
  // Changing only the peer address is enough for a refusal.
  wrong.peer_ip = *vpn::parse_ipv4("10.78.4.9");
  EXPECT_EQ(sentence(query_firewall_policy(wrong, usbipd)),
            "A conexão USB exige o par de IPs da sessão VPN aprovada.");
  // No script was sent; the record's outcome is still error.
  EXPECT_TRUE(scripts().empty());
  EXPECT_EQ(records("usb.firewall_policy").back()["outcome"], "error");

  // A throw inside the script (an association missing) ends PowerShell with its exit code.
  powershell_prints("", 1);
  EXPECT_EQ(sentence(query_firewall_policy(session_connection(), usbipd)),
            "A consulta local do Firewall do Windows falhou no Windows (código 1). Consulte o log "
            "de diagnóstico dessa etapa.");

  // Two concatenated values and a reply without "ready" are both unreadable. The record then holds
  // neither reasonCode nor count, though each reply carried one.
  for (const std::string& reply :
       {std::string(R"({"ready":true,"reason":"r","reasonCode":"isolated"}{"ready":true})"),
        std::string(R"({"rulesInspected":1,"reasonCode":"isolated","reason":"r"})")}) {
    powershell_prints(reply);
    EXPECT_EQ(sentence(query_firewall_policy(session_connection(), usbipd)),
              "Não foi possível confirmar o isolamento do firewall USB.");
    const auto record = records("usb.firewall_policy").back();
    EXPECT_EQ(record["outcome"], "error");
    EXPECT_TRUE(record["reasonCode"].is_null());
    EXPECT_TRUE(record["count"].is_null());
  }
}

// Only exactly "true" confirms. A newline, a leading space, another case, empty output, false or a
// repeat all refuse. The script receives each value as a quoted assignment and compares the rule's
// description to marker plus rule name with case-sensitive -cne.
TEST_F(FirewallPolicyTest, RuleVerificationWantsExactlyTrue) {
  const std::string rule = "KivoUSB-sess0123456789abcdef0123-0011223344556677-3240";
  powershell_prints("true");
  EXPECT_EQ(sentence(verify_firewall_rule(session_connection(), usbipd, rule)), "success");
  const std::string script = scripts().back();
  for (const std::string& part :
       {"$ruleName = '" + rule + "'\n", "$usbipdPath = '" + usbipd + "'\n",
        std::string("$localAddress = '10.78.4.5'\n"), std::string("$peerAddress = '10.78.4.6'\n"),
        std::string("$sessionAlias = 'KivoC0123456789abcdef'\n"),
        "$marker = '" + std::string(ownership_marker) + "'\n",
        std::string("[string]$rules[0].Description -cne ($marker + $ruleName)"),
        std::string("throw 'Kivo rule missing from effective policy'"),
        std::string("throw 'Kivo rule scope was changed'"),
        std::string("[Console]::Out.Write('true')")}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(records("usb.firewall_rule_verify").back()["outcome"], "ok");

  for (const char* reply : {"true\n", " true", "True", "", "false", "truetrue"}) {
    powershell_prints(reply);
    EXPECT_EQ(sentence(verify_firewall_rule(session_connection(), usbipd, rule)),
              "A política efetiva não confirmou a regra restrita do Kivo. Nenhum USB foi "
              "compartilhado.")
        << reply;
  }
  // A throw of the script gets the runner's sentence for a refused component operation.
  powershell_prints("", 1);
  // A script that throws gets the runner's refusal sentence, not the policy one.
  EXPECT_EQ(sentence(verify_firewall_rule(session_connection(), usbipd, rule)),
            "O componente USB recusou a operação. Confira a instalação, o dispositivo e a "
            "compatibilidade.");
}

// ready true with profiles_verified succeeds. profiles_disabled when not ready passes its reason
// on as policy_blocked. Another code when ready is unconfirmed, with the code kept. A reply
// without a reason is unreadable, with a null reasonCode.
TEST_F(FirewallPolicyTest, ProtectionCheckWritesTheMonitorRecord) {
  const std::string public_disabled =
      "O perfil de firewall Public necessário para a conexão permanece desativado ou indefinido. "
      "Uma política administrativa pode estar impedindo a preparação automática.";
  struct Case {
    std::string reply;
    std::string result;
    std::string outcome;
    // A json value so that the last case can expect null.
    nlohmann::json reason_code;
  };
  const Case cases[] = {
      {R"({"ready":true,"reasonCode":"profiles_verified","reason":"Perfis confirmados."})",
       "success", "ok", "profiles_verified"},
      {R"({"ready":false,"reasonCode":"profiles_disabled","reason":")" + public_disabled + "\"}",
       public_disabled, "policy_blocked", "profiles_disabled"},
      {R"({"ready":true,"reasonCode":"isolated","reason":"Outro."})",
       "O estado da proteção do USB não foi confirmado.", "error", "isolated"},
      {R"({"ready":true,"reasonCode":"profiles_verified"})",
       "Não foi possível reconfirmar a proteção do USB.", "error", nullptr},
  };
  for (const Case& c : cases) {
    powershell_prints(c.reply);
    EXPECT_EQ(sentence(check_firewall_protection()), c.result) << c.reply;
    const auto record = records("usb.firewall_monitor").back();
    EXPECT_EQ(record["outcome"], c.outcome) << c.reply;
    EXPECT_EQ(record["reasonCode"], c.reason_code) << c.reply;
  }
  EXPECT_TRUE(scripts().back().ends_with(firewall_protection_script()));

  // An exit code gets the step's failure sentence with the code, and no reasonCode.
  powershell_prints("", 1);
  EXPECT_EQ(sentence(check_firewall_protection()),
            "A verificação da proteção do USB falhou no Windows (código 1). Consulte o log de "
            "diagnóstico dessa etapa.");
  EXPECT_TRUE(records("usb.firewall_monitor").back()["reasonCode"].is_null());
}

}  // namespace
}  // namespace kivo::usb

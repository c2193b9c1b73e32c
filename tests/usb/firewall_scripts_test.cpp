// The firewall scripts as text: the prelude's functions and sentences, the common frame before
// each body, and the values inserted as single-quoted literals.
#include "usb/firewall_scripts.h"

#include <gtest/gtest.h>

#include <string>

#include "usb/ownership_marker.h"

namespace kivo::usb {
namespace {

// A plain substring search, so every fragment below must match the script text byte for byte,
// including spaces, line breaks and indentation.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// These two lines must follow each prelude: stop on the first error, and write console output as
// UTF-8, where $false turns off the byte order mark.
constexpr std::string_view frame = "$ErrorActionPreference = 'Stop'\n"
                                   "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)\n";

// Each problem code must be set in the same statement as its exact sentence, in the form
// "reasonCode = '...'; reason = ...". policy_unknown appears with three sentences and
// active_profiles_unknown with two, so each code can have more than one sentence.
TEST(FirewallScripts, ProfileChecksCarryEverySentenceWithItsCode) {
  const std::string prelude = firewall_profile_prelude();
  const std::pair<std::string_view, std::string_view> problems[] = {
      {"firewall_service",
       "O Firewall do Windows ou BFE não está operando. Verifique a política ou o software de "
       "segurança antes de compartilhar USB."},
      {"active_profiles_unknown",
       "Não foi possível confirmar os perfis de firewall em uso. Tente novamente; o USB não foi "
       "compartilhado."},
      {"policy_unknown",
       "O Windows não retornou os três perfis de firewall. O USB permanece protegido e não foi "
       "compartilhado."},
      {"policy_unknown",
       "O Windows retornou perfis duplicados ou desconhecidos. O USB não foi compartilhado."},
      {"profiles_disabled",
       "'O perfil de firewall ' + $name + ' necessário para a conexão permanece desativado ou "
       "indefinido. Uma política administrativa pode estar impedindo a preparação automática.'"},
      {"excluded_interface",
       "Há interfaces excluídas do Firewall do Windows. O Kivo preservou essa configuração; um "
       "administrador precisa remover a exclusão antes de compartilhar USB."},
      {"managed_policy",
       "A política efetiva impede regras locais ou exceções de entrada. O Kivo não substitui "
       "políticas de domínio ou de outro software de segurança."},
      {"policy_unknown", "O perfil de firewall retornado pelo Windows não foi reconhecido."},
      {"inbound_policy",
       "A política efetiva não bloqueia entradas por padrão. O Kivo preservou essa política e não "
       "abriu o compartilhamento USB."},
      {"active_profiles_unknown",
       "Não foi possível reconfirmar os perfis de firewall em uso. Tente novamente; o USB não foi "
       "compartilhado."},
      {"profile_changed",
       "A rede mudou durante a verificação de segurança. Tente compartilhar o USB novamente."},
  };
  for (const auto& [code, reason] : problems) {
    // A reason that already starts with a quote is a PowerShell expression, such as the one
    // joining $name into the sentence, and is matched as written. Every other reason is matched as
    // a plain single-quoted literal.
    const std::string quoted = reason.starts_with("'") ? std::string(reason)
                                                       : "'" + std::string(reason) + "'";
    EXPECT_TRUE(contains(prelude, "reasonCode = '" + std::string(code) + "'; reason = " + quoted))
        << code << ": " << reason;
  }
  // A mask that cannot be confirmed is thrown as an error instead of being answered with a reason
  // code.
  EXPECT_TRUE(contains(prelude, "throw 'The active Windows firewall profile mask could not be confirmed.'"));
  // The profile-only prelude must not contain this rule-checking function.
  EXPECT_FALSE(contains(prelude, "Test-KivoIsolatedOwnedRule"));
}

// The check uses find, which returns the first occurrence, and requires it to equal the prelude's
// size. So the frame must start exactly where the prelude ends, and the prelude itself must never
// contain the frame text.
TEST(FirewallScripts, FrameStandsBetweenPreludeAndBody) {
  const std::string preparation = firewall_preparation_script();
  ASSERT_TRUE(preparation.starts_with(firewall_profile_prelude()));
  EXPECT_EQ(preparation.find(frame), firewall_profile_prelude().size());
  // Only Private and Public are ever switched on, in the persistent store.
  EXPECT_TRUE(contains(preparation,
                       "([string]$item.Name -eq 'Private' -or [string]$item.Name -eq 'Public') -and "
                       "[string]$item.Enabled -eq 'False') {\n"
                       "        Set-NetFirewallProfile -PolicyStore PersistentStore -Name "
                       "$item.Name -Enabled True"));
  // These are the preparation script's three replies. Only the policy_unknown reply writes a
  // literal 0 for enabledProfiles; the other two report the $enabledProfiles count.
  for (const std::string_view reply :
       {"reasonCode = 'policy_unknown'; reason = 'O Windows retornou perfis desconhecidos ou "
        "indefinidos. O Kivo não alterou o firewall.'; enabledProfiles = 0",
        "reasonCode = 'prepared'; reason = 'Firewall preparado; a regra USB será restrita ao par "
        "VPN.'; enabledProfiles = $enabledProfiles",
        "reasonCode = 'permission_or_policy'; reason = 'O Windows não permitiu preparar o "
        "firewall. Verifique a permissão administrativa e as políticas de domínio ou do software "
        "de segurança.'; enabledProfiles = $enabledProfiles"}) {
    EXPECT_TRUE(contains(preparation, reply)) << reply;
  }

  const std::string protection = firewall_protection_script();
  ASSERT_TRUE(protection.starts_with(firewall_profile_prelude()));
  EXPECT_EQ(protection.find(frame), firewall_profile_prelude().size());
  // The protection script has a single success reply, and it carries the profiles_verified code.
  EXPECT_TRUE(contains(protection,
                       "ready = $true; reasonCode = 'profiles_verified'; reason = 'Perfis confirmados.'"));

  // The arguments are, in order, the usbipd path, the session alias, the local address and the
  // peer address. The query is the only script built on the full prelude.
  const std::string query = firewall_query_script("C:\\usbipd.exe", "KivoCabc", "10.78.0.5", "10.78.0.6");
  ASSERT_TRUE(query.starts_with(firewall_full_prelude()));
  EXPECT_EQ(query.find(frame), firewall_full_prelude().size());
}

// The path holds an ASCII apostrophe and a U+2019 right single quote. The expected text doubles
// both, because PowerShell also treats the typographic single quotes as string delimiters.
TEST(FirewallScripts, QueryTakesItsValuesAsLiterals) {
  const std::string query = firewall_query_script("C:\\Program Files\\O'Neil\u2019s\\usbipd.exe",
                                                  "KivoC0123456789abcdef", "10.78.1.5", "10.78.1.6");
  // Each value is assigned on its own line, in argument order, as a single-quoted literal. The
  // surrounding newlines make sure no assignment is merged into a neighbouring line.
  EXPECT_TRUE(contains(query, "\n$usbipdPath = 'C:\\Program Files\\O''Neil\u2019\u2019s\\usbipd.exe'\n"
                              "$sessionAlias = 'KivoC0123456789abcdef'\n"
                              "$localAddress = '10.78.1.5'\n"
                              "$peerAddress = '10.78.1.6'\n"));
  // The fragments for the three verdicts span the line break between the code literal and the
  // four-space-indented $reason assignment, so the code and the sentence must stay on adjacent
  // lines. A missing filter association or an unknown rule action is thrown instead of being
  // reported with a code.
  for (const std::string_view reply :
       {"'broad_rule'\n    $reason = 'Uma regra de terceiros permite acesso ao usbipd fora da VPN. O "
        "Kivo preservou a regra; um administrador precisa restringi-la.'",
        "'blocked_rule'\n    $reason = 'Uma regra de bloqueio impede o USB no par VPN. O Kivo "
        "preservou essa política; um administrador precisa revisá-la.'",
        "'isolated'\n    $reason = 'Firewall restrito ao par VPN.'",
        "throw 'Firewall port filter association missing'",
        "throw 'Firewall application filter association missing'",
        "throw 'Firewall service filter association missing'",
        "throw 'Firewall scope filter association missing'",
        "throw 'Firewall rule action unknown'"}) {
    EXPECT_TRUE(contains(query, reply)) << reply;
  }
  // The ownership marker is compared with its letter case.
  EXPECT_TRUE(contains(firewall_full_prelude(),
                       "$marker = '" + std::string(ownership_marker) +
                           "'\n  if ([string]$Rule.Description -cne ($marker + $name))"));
}

}  // namespace
}  // namespace kivo::usb

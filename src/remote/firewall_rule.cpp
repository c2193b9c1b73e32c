#include "remote/firewall_rule.h"

#include <chrono>

#include "base/random.h"
#include "base/secret.h"
#include "core/powershell_script.h"

namespace kivo::remote {
namespace {

using core::powershell_literal;

constexpr std::string_view cleanup_label = "A limpeza do acesso remoto";
constexpr std::chrono::seconds cleanup_limit{12};

}  // namespace

std::string remote_rule_name(std::string_view session_id) {
  return "KivoRemote-" + std::string(session_id) + "-" + base::random_hex(8);
}

std::string rule_creation_script(const RemoteFirewallRule& rule) {
  const std::string local = vpn::format_ipv4(rule.local_address) + "/32";
  const std::string peer = vpn::format_ipv4(rule.peer_address) + "/32";
  return "$ErrorActionPreference='Stop';New-NetFirewallRule -Name '" + rule.rule_name +
         "' -DisplayName 'Vimbo atendimento remoto' -Description '" + rule.rule_name +
         "' -Direction Inbound -Action Allow -Profile Any -Protocol TCP -LocalPort "
         "3241,3242,3243 -LocalAddress '" +
         local + "' -RemoteAddress '" + peer + "' -InterfaceAlias '" + rule.interface_name +
         "' -Program " + powershell_literal(rule.program_path) + "|Out-Null";
}

std::string rule_removal_script(const RemoteFirewallRule& rule) {
  const std::string name = "'" + rule.rule_name + "'";
  const std::string local = vpn::format_ipv4(rule.local_address);
  const std::string peer = vpn::format_ipv4(rule.peer_address);
  return "$ErrorActionPreference='Stop';$r=Get-NetFirewallRule -Name " + name +
         " -ErrorAction SilentlyContinue;if($r){$a=$r|Get-NetFirewallApplicationFilter;"
         "$d=$r|Get-NetFirewallAddressFilter;$i=$r|Get-NetFirewallInterfaceFilter;"
         "if([string]$r.Description -ne " +
         name + " -or [string]$a.Program -ne " + powershell_literal(rule.program_path) +
         " -or (@('" + peer + "','" + peer + "/32') -notcontains [string]$d.RemoteAddress) -or (@('" +
         local + "','" + local + "/32') -notcontains [string]$d.LocalAddress) -or "
         "[string]$i.InterfaceAlias -ne '" + rule.interface_name +
         "'){throw 'Rule ownership changed'};Remove-NetFirewallRule -Name " + name + "}";
}

Result<void> remove_remote_firewall_rule(RemoteFirewallRule& rule, const ScriptRunner& run) {
  if (rule.removed) return {};
  auto ran = run(rule_removal_script(rule), "remote.firewall_cleanup", cleanup_label,
                 std::chrono::duration_cast<base::Duration>(cleanup_limit));
  if (!ran) return std::unexpected(ran.error());
  rule.removed = true;
  return {};
}

void drop_remote_firewall_rule(RemoteFirewallRule& rule, const ScriptRunner& run) {
  (void)remove_remote_firewall_rule(rule, run);
  rule.credential.clear();
  base::wipe(rule.program_path);
  rule.interface_name.clear();
  rule.session_id.clear();
}

}  // namespace kivo::remote

/*
 * Checks the Windows Firewall around USB sharing. Each function builds a PowerShell script, runs
 * it through core::run_powershell_script with a time limit, and reads the reply.
 * query_firewall_policy and check_firewall_protection parse the reply with read_firewall_check and
 * record reason and outcome on a DiagnosticEvent created with "error". verify_firewall_rule
 * instead accepts only the literal reply "true".
 */
#include "usb/firewall_policy.h"

#include <chrono>
#include <optional>

#include "base/text.h"
#include "core/journal.h"
#include "core/powershell.h"
#include "core/powershell_script.h"
#include "usb/firewall_records.h"
#include "usb/firewall_scripts.h"
#include "usb/ownership_marker.h"

namespace kivo::usb {
namespace {

using core::powershell_literal;

using namespace std::chrono_literals;

// The journal outcome of a read query reply.
core::FixedText query_outcome(const FirewallCheck& check) {
  // Only a reply that is both isolated and ready is journaled as ok. An isolated reply that is not
  // ready, or any unknown code, becomes invalid_response.
  if (check.reason_code == "isolated" && check.ready) return "ok";
  if (check.reason_code == "broad_rule") return "broad_rule";
  if (check.reason_code == "blocked_rule") return "blocked_rule";
  if (check.reason_code == "profiles_disabled") return "blocked_profiles";
  return "invalid_response";
}

// Prints "true" with no line end when the one rule of that name carries the marker and exactly
// the session's scope; any difference is a throw, which ends PowerShell with an error.
std::string rule_verification_script(const UsbConnection& connection,
                                     const std::filesystem::path& usbipd_path,
                                     const std::string& rule_name) {
  // Every inserted value passes through powershell_literal, and the script body after them is
  // fixed text.
  std::string text = "$ErrorActionPreference = 'Stop'\n";
  text += "$ruleName = " + powershell_literal(rule_name) + "\n";
  text += "$usbipdPath = " + powershell_literal(base::utf8_lossy(usbipd_path.string())) + "\n";
  text += "$localAddress = " + powershell_literal(vpn::format_ipv4(connection.local_ip)) + "\n";
  text += "$peerAddress = " + powershell_literal(vpn::format_ipv4(connection.peer_ip)) + "\n";
  text += "$sessionAlias = " + powershell_literal(connection.interface) + "\n";
  text += "$marker = " + powershell_literal(ownership_marker) + "\n";
  // Addresses match either bare or with a /32 suffix. The rule's program is compared after
  // expanding environment variables, so a stored %ProgramFiles% form still equals the resolved
  // usbipd path.
  text += R"ps($rules = @(Get-NetFirewallRule -PolicyStore ActiveStore -Name $ruleName -ErrorAction SilentlyContinue)
if ($rules.Count -ne 1 -or [string]$rules[0].Enabled -ne 'True' -or [string]$rules[0].Action -ne 'Allow' -or [string]$rules[0].Direction -ne 'Inbound' -or [string]$rules[0].Description -cne ($marker + $ruleName)) {
  throw 'Kivo rule missing from effective policy'
}
$rule = $rules[0]
$ports = $rule | Get-NetFirewallPortFilter
$application = $rule | Get-NetFirewallApplicationFilter
$addresses = $rule | Get-NetFirewallAddressFilter
$interfaces = $rule | Get-NetFirewallInterfaceFilter
$localPorts = @($ports.LocalPort)
$locals = @($addresses.LocalAddress)
$remotes = @($addresses.RemoteAddress)
$aliases = @($interfaces.InterfaceAlias)
$scoped = ([string]$ports.Protocol -eq 'TCP' -or [string]$ports.Protocol -eq '6') -and
  $localPorts.Count -eq 1 -and [string]$localPorts[0] -eq '3240' -and
  [Environment]::ExpandEnvironmentVariables([string]$application.Program) -eq $usbipdPath -and
  $locals.Count -eq 1 -and ([string]$locals[0] -eq $localAddress -or [string]$locals[0] -eq ($localAddress + '/32')) -and
  $remotes.Count -eq 1 -and ([string]$remotes[0] -eq $peerAddress -or [string]$remotes[0] -eq ($peerAddress + '/32')) -and
  $aliases.Count -eq 1 -and [string]$aliases[0] -eq $sessionAlias
if (-not $scoped) {
  throw 'Kivo rule scope was changed'
}
[Console]::Out.Write('true')
)ps";
  return text;
}

}  // namespace

Result<void> query_firewall_policy(const UsbConnection& connection,
                                   const std::filesystem::path& usbipd_path) {
  core::DiagnosticEvent event("usb.firewall_policy", "error");
  // An invalid connection returns before any script runs, so the event keeps the outcome it was
  // created with.
  if (auto valid = validate_usb_connection(connection); !valid) return valid;

  const std::string script = firewall_query_script(
      base::utf8_lossy(usbipd_path.string()), connection.interface,
      vpn::format_ipv4(connection.local_ip), vpn::format_ipv4(connection.peer_ip));
  const Result<std::string> output = core::run_powershell_script(
      script, "usb.firewall_query", "A consulta local do Firewall do Windows", 30s);
  if (!output) return std::unexpected(output.error());

  // A reply that read_firewall_check cannot read returns before any count, reason or outcome is
  // recorded.
  const std::optional<FirewallCheck> check = read_firewall_check(*output);
  if (!check) {
    return error_from_static("Não foi possível confirmar o isolamento do firewall USB.");
  }
  event.set_count(check->rules_inspected);
  event.set_reason(normalize_firewall_reason(check->reason_code));
  event.set_outcome(query_outcome(*check));
  // A reply that is not ready returns the script's own reason sentence. A ready reply with any
  // code other than isolated is treated as unrecognized, and sharing stays blocked.
  if (!check->ready) return error_from(check->reason);
  if (check->reason_code != "isolated") {
    return error_from_static(
        "O Windows retornou um estado de firewall não reconhecido. O compartilhamento USB "
        "continua bloqueado.");
  }
  return {};
}

Result<void> verify_firewall_rule(const UsbConnection& connection,
                                  const std::filesystem::path& usbipd_path,
                                  const std::string& rule_name) {
  const Result<std::string> output = core::run_powershell_script(
      rule_verification_script(connection, usbipd_path, rule_name),
      "usb.firewall_rule_verify", "A verificação da regra VPN no firewall efetivo", 15s);
  if (!output) return std::unexpected(output.error());
  // Only the exact text "true" passes; any extra characters are refused.
  if (*output != "true") {
    return error_from_static(
        "A política efetiva não confirmou a regra restrita do Kivo. Nenhum USB foi "
        "compartilhado.");
  }
  return {};
}

Result<void> check_firewall_protection() {
  core::DiagnosticEvent event("usb.firewall_monitor", "error");
  const Result<std::string> output = core::run_powershell_script(
      firewall_protection_script(), "usb.firewall_query", "A verificação da proteção do USB", 15s);
  if (!output) return std::unexpected(output.error());

  const std::optional<FirewallCheck> check = read_firewall_check(*output);
  if (!check) return error_from_static("Não foi possível reconfirmar a proteção do USB.");
  event.set_reason(normalize_firewall_reason(check->reason_code));
  // Success needs both ready and the code profiles_verified.
  if (check->ready && check->reason_code == "profiles_verified") {
    event.set_outcome("ok");
    return {};
  }
  if (!check->ready) {
    event.set_outcome("policy_blocked");
    return error_from(check->reason);
  }
  // A ready reply with any other code reaches this point with its reason recorded but no outcome
  // set.
  return error_from_static("O estado da proteção do USB não foi confirmado.");
}

}  // namespace kivo::usb

/*
 * Builds the PowerShell texts that create and remove the session's firewall rule and that bind or
 * unbind a device with usbipd. Each script starts with frame, and every outside value goes into a
 * PowerShell literal assigned to a variable. The bind scripts read usbipd's state through
 * read_state and require exactly one matching device before acting. A failed precondition exits
 * with 2; otherwise usbipd's own exit code is passed through. Rule creation writes a description
 * of ownership_marker plus the rule name, and removal checks that exact text before deleting.
 */
#include "usb/usb_scripts.h"

#include "base/random.h"
#include "base/text.h"
#include "core/powershell_script.h"
#include "usb/ownership_marker.h"
#include "usb/usb_inventory.h"
#include "usb/usbipd_state.h"

namespace kivo::usb {
namespace {

using core::powershell_literal;

std::string path_literal(const std::filesystem::path& path) {
  return powershell_literal(base::utf8_lossy(path.string()));
}

// With 'Stop', a failing cmdlet ends the script with an error instead of going on to the next
// line.
constexpr std::string_view frame = "$ErrorActionPreference = 'Stop'\n";

// Reads usbipd-win's state into $state (exit 1 when it fails); $usbipd holds the path.
constexpr std::string_view read_state = R"ps($output = & $usbipd state
if ($LASTEXITCODE -ne 0) { exit 1 }
$state = ($output | Out-String) | ConvertFrom-Json
)ps";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string make_session_rule_name(std::string_view session_id) {
  std::string kept;
  for (const char c : session_id) {
    // At most 24 ASCII letters and digits survive. For example, "ab-12_cd" keeps "ab12cd" and
    // gives "KivoUSB-ab12cd-" followed by base::random_hex(8)'s text and "-3240"; an id with no
    // such characters gives "KivoUSB--", the random text and "-3240".
    if (kept.size() == 24) break;
    if (is_ascii_alnum(c)) kept.push_back(c);
  }
  return "KivoUSB-" + kept + "-" + base::random_hex(8) + "-3240";
}

std::string rule_creation_script(const std::string& rule_name, const UsbConnection& connection,
                                 const std::filesystem::path& usbipd_path) {
  std::string text(frame);
  text += "$ruleName = " + powershell_literal(rule_name) + "\n";
  // An existing rule of that name stops the script with exit 2; it is neither reused nor changed.
  text += "if ($null -ne (Get-NetFirewallRule -Name $ruleName -ErrorAction SilentlyContinue)) "
          "{ exit 2 }\n";
  // The description is the ownership marker followed by the rule name, the exact text
  // rule_removal_script requires. The rule admits TCP 3240 only between the single local and peer
  // addresses, on that interface, and for usbipd's program.
  text += "New-NetFirewallRule -Name $ruleName -DisplayName 'Kivo USB sessão VPN' -Description (" +
          powershell_literal(ownership_marker) +
          " + $ruleName) -Direction Inbound -Action Allow -Profile Any -Protocol TCP "
          "-LocalPort 3240 -LocalAddress " +
          powershell_literal(vpn::format_ipv4(connection.local_ip) + "/32") + " -RemoteAddress " +
          powershell_literal(vpn::format_ipv4(connection.peer_ip) + "/32") + " -InterfaceAlias " +
          powershell_literal(connection.interface) + " -Program " + path_literal(usbipd_path) +
          " | Out-Null\nexit 0\n";
  return text;
}

std::string bind_script(const std::filesystem::path& usbipd_path, std::string_view instance_id,
                        std::string_view bus_id) {
  std::string text(frame);
  text += "$usbipd = " + path_literal(usbipd_path) + "\n";
  text += "$instanceId = " + powershell_literal(instance_id) + "\n";
  text += "$busId = " + powershell_literal(bus_id) + "\n";
  text += read_state;
  // The instance id matches ignoring case and the bus id matches exactly. The device must have no
  // persisted GUID and must not be forced, so an already bound device exits with 2.
  text += R"ps($selected = @($state.Devices | Where-Object { [string]$_.InstanceId -ieq $instanceId -and [string]$_.BusId -eq $busId -and $null -eq $_.PersistedGuid -and $_.IsForced -eq $false })
if ($selected.Count -ne 1) { exit 2 }
& $usbipd bind --busid $busId
exit $LASTEXITCODE
)ps";
  return text;
}

Result<std::string> forced_bind_script(const std::filesystem::path& usbipd_path,
                                       std::string_view instance_id, std::string_view bus_id,
                                       std::string_view guid) {
  if (auto valid = parse_instance_id(instance_id); !valid) return std::unexpected(valid.error());
  if (auto valid = validate_bus_id(bus_id); !valid) return std::unexpected(valid.error());
  if (!is_guid_text(guid)) return error_from_static("GUID de compartilhamento inválido.");
  std::string text(frame);
  text += "$usbipd = " + path_literal(usbipd_path) + "\n";
  text += "$instanceId = " + powershell_literal(instance_id) + "\n";
  text += "$busId = " + powershell_literal(bus_id) + "\n";
  text += "$guid = " + powershell_literal(guid) + "\n";
  // Without 'UsbDk' (in any case) among the UpperFilters of that class key, the script exits with
  // 2 before reading usbipd's state.
  text += R"ps($filters = @((Get-ItemProperty -Path 'HKLM:\SYSTEM\CurrentControlSet\Control\Class\{36fc9e60-c465-11cf-8056-444553540000}' -Name UpperFilters -ErrorAction SilentlyContinue).UpperFilters)
if (@($filters | Where-Object { [string]$_ -ieq 'UsbDk' }).Count -eq 0) { exit 2 }
)ps";
  text += read_state;
  // Unlike bind_script, this requires the device to already carry the given persisted GUID.
  text += R"ps($selected = @($state.Devices | Where-Object { [string]$_.InstanceId -ieq $instanceId -and [string]$_.BusId -eq $busId -and [string]$_.PersistedGuid -eq $guid -and $_.IsForced -eq $false })
if ($selected.Count -ne 1) { exit 2 }
& $usbipd bind --force --busid $busId
exit $LASTEXITCODE
)ps";
  return text;
}

std::string unbind_script(const std::filesystem::path& usbipd_path, std::string_view guid) {
  std::string text(frame);
  text += "$usbipd = " + path_literal(usbipd_path) + "\n";
  text += "$guid = " + powershell_literal(guid) + "\n";
  // The GUID's form is not checked here; unbind_share checks it before building this script.
  text += "& $usbipd unbind --guid $guid\nexit $LASTEXITCODE\n";
  return text;
}

std::string rule_removal_script(const std::string& rule_name) {
  std::string text(frame);
  text += "$ruleName = " + powershell_literal(rule_name) + "\n";
  text += "$marker = " + powershell_literal(ownership_marker) + "\n";
  // -cne compares case-sensitively. Any rule of that name without the exact description exits with
  // 2 before anything is removed, and finding no rule at all ends with exit 0.
  text += R"ps($rules = @(Get-NetFirewallRule -Name $ruleName -ErrorAction SilentlyContinue)
foreach ($rule in $rules) {
  if ([string]$rule.Description -cne ($marker + $ruleName)) { exit 2 }
}
if ($rules.Count -gt 0) { Remove-NetFirewallRule -Name $ruleName }
exit 0
)ps";
  return text;
}

}  // namespace kivo::usb

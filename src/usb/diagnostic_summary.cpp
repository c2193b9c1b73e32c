/*
 * Runs a fixed read-only PowerShell script with a 12 s limit and parses its one compressed JSON
 * line strictly. The same script text is also returned on its own, without inserted values.
 */
#include "usb/diagnostic_summary.h"

#include <chrono>
#include <string_view>

#include "base/json.h"
#include "core/powershell.h"

namespace kivo::usb {
namespace {

// The script outputs only booleans, numeric codes and reason words. Each event message is reduced
// to one of three reason codes plus its Unix time, events are limited to two days and five
// entries, and at most 16 virtual controller devices are read. A NoMatchingEventsFound error keeps
// eventsAvailable true, and any other events error sets it false. Console output is UTF-8 without
// a byte order mark.
constexpr std::string_view summary_script = R"ps($ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)
$filters = @((Get-ItemProperty -Path 'HKLM:\SYSTEM\CurrentControlSet\Control\Class\{36fc9e60-c465-11cf-8056-444553540000}' -Name UpperFilters -ErrorAction SilentlyContinue).UpperFilters)
$usbdkFilterPresent = @($filters | Where-Object { [string]$_ -eq 'UsbDk' }).Count -gt 0
$service = Get-Service -Name usbipd -ErrorAction SilentlyContinue
$usbipdServiceRunning = $null -ne $service -and [string]$service.Status -eq 'Running'
$eventsAvailable = $true
$recentServerErrors = @()
try {
  $entries = @(Get-WinEvent -FilterHashtable @{ LogName = 'Application'; ProviderName = @('usbipd', 'usbipd-win'); Id = 3; StartTime = (Get-Date).AddDays(-2) } -MaxEvents 5 -ErrorAction Stop)
  foreach ($entry in $entries) {
    $message = [string]$entry.Message
    $reasonCode = 'other_service_error'
    if ($message -match 'System\.IO\.FileNotFoundException' -and $message -match 'ClaimDevice') {
      $reasonCode = 'capture_interface_missing'
    } elseif ($message -match 'UnauthorizedAccessException|0x80070005') {
      $reasonCode = 'access_denied'
    }
    $recentServerErrors += ,([ordered]@{ eventId = 3; eventTime = [DateTimeOffset]::new($entry.TimeCreated).ToUnixTimeSeconds(); reasonCode = $reasonCode })
  }
} catch {
  if (-not ([string]$_.FullyQualifiedErrorId).StartsWith('NoMatchingEventsFound')) { $eventsAvailable = $false }
}
$vhciPnpAvailable = $true
$vhciProblemCodes = @()
try {
  $devices = @(Get-CimInstance -ClassName Win32_PnPEntity -Filter "Service='usbip2_ude'" -ErrorAction Stop | Select-Object -First 16)
  foreach ($device in $devices) {
    if ($null -ne $device.ConfigManagerErrorCode) { $vhciProblemCodes += [int]$device.ConfigManagerErrorCode }
  }
} catch {
  $vhciPnpAvailable = $false
}
[ordered]@{ usbdkFilterPresent = $usbdkFilterPresent; usbipdServiceRunning = $usbipdServiceRunning; eventsAvailable = $eventsAvailable; recentServerErrors = @($recentServerErrors); vhciPnpAvailable = $vhciPnpAvailable; vhciProblemCodes = @($vhciProblemCodes) } | ConvertTo-Json -Depth 4 -Compress
)ps";

}  // namespace

std::string usb_diagnostic_summary_script() { return std::string(summary_script); }

Result<nlohmann::json> read_usb_diagnostic_summary() {
  using namespace std::chrono_literals;
  const Result<std::string> output =
      core::run_powershell_script(summary_script, "usb.diagnostic_summary",
                                  "O resumo de diagnóstico USB somente leitura", 12s);
  if (!output) return std::unexpected(output.error());
  auto value = base::parse_json_strict(*output);
  // Output that does not parse becomes one sentence. The parsed value's shape is not checked here.
  if (!value) return error_from_static("O Windows não confirmou o resumo USB seguro.");
  return std::move(*value);
}

}  // namespace kivo::usb

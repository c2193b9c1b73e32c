/*
 * Builds the PowerShell text that queries, registers, checks or unregisters the client's
 * start-at-logon task: single-quoted variable assignments followed by the fixed body. The body
 * reads these variables by name, so the prelude must come first and use exactly the names n, sid,
 * exe, mode and markerPrefix. The task name is derived from the SID, so every run for one user
 * addresses the same task in the scheduler's root folder.
 */
#include "saved/startup_script.h"

#include "base/crypto.h"
#include "base/hex.h"
#include "core/powershell_script.h"

namespace kivo::saved {

namespace {

// Prints exactly one line {ok, stage, reasonCode, hresult} and always exits 0, so that every
// outcome of the task scheduler reaches the program as that line.
constexpr std::string_view script_body = R"PS(
$ErrorActionPreference = 'Stop'
$expectedArguments = '--resident'
$marker = $markerPrefix + $sid

function Resolve-TaskSid($value) {
  try {
    if ($null -eq $value -or [string]::IsNullOrWhiteSpace([string]$value)) { return $null }
    $text = [string]$value
    if ($text.StartsWith('S-1-')) { return (New-Object System.Security.Principal.SecurityIdentifier($text)).Value }
    return (New-Object System.Security.Principal.NTAccount($text)).Translate([System.Security.Principal.SecurityIdentifier]).Value
  } catch { return $null }
}

function Test-TaskEnum($value, [int]$number, [string[]]$labels) {
  if ($null -eq $value) { return $false }
  $text = [string]$value
  if ($labels -contains $text) { return $true }
  return ($text -match '^[0-9]+$') -and ([int]$text -eq $number)
}

function Test-TaskBool($value, [bool]$expected) {
  return ($value -is [bool]) -and ($value -eq $expected)
}

function Test-ZeroDuration($value) {
  if ($null -eq $value) { return $false }
  if ($value -is [TimeSpan]) { return $value.Ticks -eq 0 }
  $text = [string]$value
  if ([string]::IsNullOrWhiteSpace($text)) { return $false }
  try { return [System.Xml.XmlConvert]::ToTimeSpan($text).Ticks -eq 0 } catch { return $false }
}

function Test-Owned($task) {
  if ($null -eq $task) { return $false }
  if (-not ($task.Description -ceq $marker)) { return $false }
  if (-not ((Resolve-TaskSid $task.Principal.UserId) -ceq $sid)) { return $false }
  $actions = @($task.Actions)
  if ($actions.Count -ne 1) { return $false }
  if (-not ([string]$actions[0].Execute -ieq $exe)) { return $false }
  if (-not ([string]$actions[0].Arguments -ceq $expectedArguments)) { return $false }
  if (-not [string]::IsNullOrEmpty([string]$actions[0].WorkingDirectory)) { return $false }
  $triggers = @($task.Triggers)
  if ($triggers.Count -ne 1) { return $false }
  if ($triggers[0].CimClass.CimClassName -ne 'MSFT_TaskLogonTrigger') { return $false }
  if (-not ((Resolve-TaskSid $triggers[0].UserId) -ceq $sid)) { return $false }
  if (-not (Test-TaskEnum $task.Principal.RunLevel 1 @('Highest'))) { return $false }
  return Test-TaskEnum $task.Principal.LogonType 3 @('Interactive', 'InteractiveToken')
}

function Test-Ready($task) {
  if (-not (Test-Owned $task)) { return $false }
  $settings = $task.Settings
  if (-not (Test-TaskBool $settings.Enabled $true)) { return $false }
  if (-not (Test-TaskBool @($task.Triggers)[0].Enabled $true)) { return $false }
  if (-not (Test-ZeroDuration $settings.ExecutionTimeLimit)) { return $false }
  if (-not (Test-TaskBool $settings.DisallowStartIfOnBatteries $false)) { return $false }
  if (-not (Test-TaskBool $settings.StopIfGoingOnBatteries $false)) { return $false }
  if (-not (Test-TaskBool $settings.StartWhenAvailable $true)) { return $false }
  return @('Ready', 'Running', 'Queued', '2', '3', '4') -contains [string]$task.State
}

function Get-CurrentTask {
  try {
    return Get-ScheduledTask -TaskPath '\' -TaskName $n -ErrorAction Stop
  } catch {
    $code = $_.Exception.HResult
    if ($_.CategoryInfo.Category -eq 'ObjectNotFound' -or $code -eq -2147024894 -or $code -eq -2147024893) { return $null }
    throw
  }
}

function Get-FailureCode($failure) {
  $inner = $failure.Exception
  for ($depth = 0; $depth -lt 4 -and $null -ne $inner.InnerException; $depth++) { $inner = $inner.InnerException }
  return [int]$inner.HResult
}

function Write-Result([bool]$ok, [string]$stage, [string]$reason, $code) {
  [Console]::Out.WriteLine((@{ ok = $ok; stage = $stage; reasonCode = $reason; hresult = $code } | ConvertTo-Json -Compress))
}

$stage = 'query'
$reason = 'startup_query_failed'
try {
  $task = Get-CurrentTask
  $stage = 'identity'
  $reason = 'startup_conflict'
  if ($null -ne $task -and -not (Test-Owned $task)) { Write-Result $false $stage $reason $null; exit 0 }
  if ($mode -eq 'remove') {
    $stage = 'remove'
    $reason = 'startup_remove_failed'
    if ($null -ne $task) { Unregister-ScheduledTask -TaskPath '\' -TaskName $n -Confirm:$false -ErrorAction Stop }
    if ($null -ne (Get-CurrentTask)) { Write-Result $false $stage $reason $null; exit 0 }
    Write-Result $true 'remove' 'ok' $null
    exit 0
  }
  if ($mode -eq 'enable') {
    $stage = 'register'
    $reason = 'startup_register_failed'
    $action = New-ScheduledTaskAction -Execute $exe -Argument $expectedArguments
    $trigger = New-ScheduledTaskTrigger -AtLogOn -User $sid
    $principal = New-ScheduledTaskPrincipal -UserId $sid -LogonType Interactive -RunLevel Highest
    $settings = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries -StartWhenAvailable -MultipleInstances IgnoreNew -ExecutionTimeLimit ([TimeSpan]::Zero)
    Register-ScheduledTask -TaskPath '\' -TaskName $n -Description $marker -Action $action -Trigger $trigger -Principal $principal -Settings $settings -Force -ErrorAction Stop | Out-Null
  }
  $stage = 'readback'
  $reason = 'startup_readback_failed'
  $attempts = if ($mode -eq 'enable') { 8 } else { 1 }
  for ($attempt = 1; $attempt -le $attempts; $attempt++) {
    if (Test-Ready (Get-CurrentTask)) { Write-Result $true 'readback' 'ok' $null; exit 0 }
    if ($attempt -lt $attempts) { Start-Sleep -Milliseconds 125 }
  }
  Write-Result $false $stage $reason $null
} catch {
  $code = if ($reason -eq 'startup_conflict' -or $reason -eq 'startup_readback_failed') { $null } else { Get-FailureCode $_ }
  Write-Result $false $stage $reason $code
}
exit 0
)PS";

// Emits one line $name = 'value' with no escaping. The reserve of 7 covers the fixed characters:
// "$" (1), " = '" (4) and "'\n" (2). A value containing a single quote would end the literal
// early, so callers pass only escaped or already checked text.
std::string literal(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + value.size() + 7);
  line.append("$").append(name).append(" = '").append(value).append("'\n");
  return line;
}

}  // namespace

// Hashes the SID text and keeps the first 8 bytes, giving 16 hex digits after the prefix. The same
// SID always yields the same name, so later runs find the task an earlier run registered.
std::string startup_task_name(std::string_view sid) {
  const auto digest = base::sha256(sid);
  return "VimboSavedAccess-" + base::hex_lower(std::span(digest).first(8));
}

std::string startup_script(std::string_view task_name, std::string_view sid,
                           std::string_view executable, std::string_view mode) {
  std::string script;
  script += literal("n", task_name);
  script += literal("sid", sid);
  // Only the executable path goes through quote doubling; the task name, SID, mode and marker are
  // used verbatim.
  script += literal("exe", core::escape_powershell_quotes(executable));
  script += literal("mode", mode);
  // Inside the body, the marker prefix is joined with $sid to form the task description, which the
  // ownership test compares case-sensitively.
  script += literal("markerPrefix", startup_owner_marker);
  // The body first looks up the task. An existing task that fails the ownership test (marker,
  // principal and trigger SID, one action with --resident, logon trigger, highest run level,
  // interactive logon) ends as startup_conflict. Remove unregisters the task and confirms it is
  // gone. Enable registers with -Force and then rereads up to 8 times, 125 ms apart, while check
  // rereads once. A thrown error is reported with the stage and reason current at that point, plus
  // the innermost exception's HResult except for conflict and readback.
  script += script_body;
  return script;
}

}  // namespace kivo::saved

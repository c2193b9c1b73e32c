/*
 * Builds the Windows PowerShell texts for the three firewall checks by joining constant pieces.
 * Shared function definitions come first, then a frame that makes errors terminating and output
 * UTF-8, then one body that prints a single compressed JSON object. The preparation and protection
 * scripts carry only the profile prelude. The query script adds the owned-rule test, with the
 * ownership marker spliced into it, plus four quoted variables that its body reads. Every body
 * only reads the firewall except the preparation's, which may enable the Private and Public
 * profiles in the persistent store before running the same profile checks.
 */
#include "usb/firewall_scripts.h"

#include "core/powershell_script.h"
#include "usb/ownership_marker.h"

namespace kivo::usb {
namespace {

// Whether an address list can include an address: "Any", empty entries, address keywords,
// ranges and anything unparsable count as including it (they cannot be proven disjoint).
constexpr std::string_view address_includes_function = R"ps(function Test-KivoAddressIncludes {
  param([object[]]$Values, [string]$Address)
  $target = [System.Net.IPAddress]::Parse($Address).GetAddressBytes()
  foreach ($value in @($Values)) {
    $entry = [string]$value
    if ($entry -eq '' -or $entry -eq 'Any') { return $true }
    if ($entry -match '^[0-9.]+/[0-9]+$') {
      $parts = $entry.Split('/')
      $network = $null
      $length = 0
      if ([System.Net.IPAddress]::TryParse($parts[0], [ref]$network) -and
          $network.AddressFamily -eq [System.Net.Sockets.AddressFamily]::InterNetwork -and
          [int]::TryParse($parts[1], [ref]$length) -and $length -le 32) {
        $bytes = $network.GetAddressBytes()
        $same = $true
        for ($bit = 0; $bit -lt $length; $bit++) {
          $mask = 0x80 -shr ($bit -band 7)
          if (($target[$bit -shr 3] -band $mask) -ne ($bytes[$bit -shr 3] -band $mask)) {
            $same = $false
            break
          }
        }
        if ($same) { return $true }
        continue
      }
    }
    $parsed = $null
    if ([System.Net.IPAddress]::TryParse($entry, [ref]$parsed)) {
      if ($parsed.ToString() -eq $Address) { return $true }
      continue
    }
    return $true
  }
  return $false
}
)ps";

// The union of the active profiles (1 Domain, 2 Private, 4 Public) from the firewall's COM
// policy, not the category of one adapter.
constexpr std::string_view profile_mask_function = R"ps(function Get-KivoActiveFirewallProfileMask {
  $policy = New-Object -ComObject HNetCfg.FwPolicy2
  $mask = 0
  if (-not [int]::TryParse([string]$policy.CurrentProfileTypes, [ref]$mask) -or $mask -lt 1 -or $mask -gt 7) {
    throw 'The active Windows firewall profile mask could not be confirmed.'
  }
  return $mask
}
)ps";

// The first reason the profiles that can carry the tunnel are not safe, or nothing. Windows
// writes "NotConfigured" in an empty exclusion list; only a real interface name is an exclusion.
constexpr std::string_view firewall_problem_function = R"ps(function Get-KivoFirewallProblem {
  $services = @(Get-Service -Name MpsSvc,BFE -ErrorAction Stop)
  if ($services.Count -ne 2 -or @($services | Where-Object { [string]$_.Status -ne 'Running' }).Count -gt 0) {
    return @{ reasonCode = 'firewall_service'; reason = 'O Firewall do Windows ou BFE não está operando. Verifique a política ou o software de segurança antes de compartilhar USB.' }
  }
  try {
    $firstMask = Get-KivoActiveFirewallProfileMask
  } catch {
    return @{ reasonCode = 'active_profiles_unknown'; reason = 'Não foi possível confirmar os perfis de firewall em uso. Tente novamente; o USB não foi compartilhado.' }
  }
  $profiles = @(Get-NetFirewallProfile -PolicyStore ActiveStore)
  if ($profiles.Count -ne 3) {
    return @{ reasonCode = 'policy_unknown'; reason = 'O Windows não retornou os três perfis de firewall. O USB permanece protegido e não foi compartilhado.' }
  }
  $names = @($profiles | ForEach-Object { [string]$_.Name } | Sort-Object -Unique)
  if ($names.Count -ne 3 -or @($names | Where-Object { $_ -notin @('Domain', 'Private', 'Public') }).Count -gt 0) {
    return @{ reasonCode = 'policy_unknown'; reason = 'O Windows retornou perfis duplicados ou desconhecidos. O USB não foi compartilhado.' }
  }
  foreach ($item in $profiles) {
    $name = [string]$item.Name
    $required = ($name -eq 'Private') -or ($name -eq 'Public') -or ($name -eq 'Domain' -and ($firstMask -band 1) -ne 0)
    if (-not $required) { continue }
    if ([string]$item.Enabled -ne 'True') {
      return @{ reasonCode = 'profiles_disabled'; reason = 'O perfil de firewall ' + $name + ' necessário para a conexão permanece desativado ou indefinido. Uma política administrativa pode estar impedindo a preparação automática.' }
    }
    foreach ($excluded in @($item.DisabledInterfaceAliases)) {
      $alias = [string]$excluded
      if (-not [string]::IsNullOrWhiteSpace($alias) -and $alias -ne 'NotConfigured') {
        return @{ reasonCode = 'excluded_interface'; reason = 'Há interfaces excluídas do Firewall do Windows. O Kivo preservou essa configuração; um administrador precisa remover a exclusão antes de compartilhar USB.' }
      }
    }
    foreach ($setting in @([string]$item.AllowInboundRules, [string]$item.AllowLocalFirewallRules)) {
      if ($setting -ne 'True' -and $setting -ne 'NotConfigured') {
        return @{ reasonCode = 'managed_policy'; reason = 'A política efetiva impede regras locais ou exceções de entrada. O Kivo não substitui políticas de domínio ou de outro software de segurança.' }
      }
    }
    $action = [string]$item.DefaultInboundAction
    if ($action -eq 'NotConfigured') {
      $bit = 0
      if ($name -eq 'Domain') { $bit = 1 } elseif ($name -eq 'Private') { $bit = 2 } elseif ($name -eq 'Public') { $bit = 4 }
      if ($bit -eq 0) {
        return @{ reasonCode = 'policy_unknown'; reason = 'O perfil de firewall retornado pelo Windows não foi reconhecido.' }
      }
      $policy = New-Object -ComObject HNetCfg.FwPolicy2
      if ([int]$policy.DefaultInboundAction($bit) -eq 0) { $action = 'Block' } else { $action = 'Allow' }
    }
    if ($action -ne 'Block') {
      return @{ reasonCode = 'inbound_policy'; reason = 'A política efetiva não bloqueia entradas por padrão. O Kivo preservou essa política e não abriu o compartilhamento USB.' }
    }
  }
  try {
    $secondMask = Get-KivoActiveFirewallProfileMask
  } catch {
    return @{ reasonCode = 'active_profiles_unknown'; reason = 'Não foi possível reconfirmar os perfis de firewall em uso. Tente novamente; o USB não foi compartilhado.' }
  }
  if ($secondMask -ne $firstMask) {
    return @{ reasonCode = 'profile_changed'; reason = 'A rede mudou durante a verificação de segurança. Tente compartilhar o USB novamente.' }
  }
  return $null
}
)ps";

// A session rule of this program, for this session or another, recognised by its complete
// restrictive shape, never by its name or description alone. Read-only.
constexpr std::string_view isolated_rule_function_head = R"ps(function Test-KivoIsolatedOwnedRule {
  param($Rule, $PortFilter, $ApplicationFilter, $ServiceFilter, $AddressFilter, $InterfaceFilter, [string]$UsbipdPath, $AddressesByAlias)
  $name = [string]$Rule.Name
  if (-not ($name -cmatch '^KivoUSB-[A-Za-z0-9]{8,24}-[0-9a-f]{16}-3240$')) { return $false }
  $sessionPart = $name.Substring(8, $name.Length - 30)
  $marker = ')ps";

// The head ends inside an opening quote and this tail begins with the closing one, so the marker
// becomes the single-quoted literal of $marker. A rule counts as owned only when all of these
// hold: its description is exactly the marker followed by its name, compared case-sensitively; it
// is an enabled inbound allow rule from the local persistent store with edge traversal blocked; it
// has no package; its expanded program is the usbipd path; its service is Any; it allows only TCP
// local port 3240 from any remote port; and it has exactly one local address, one remote address
// and one alias.
constexpr std::string_view isolated_rule_function_tail = R"ps('
  if ([string]$Rule.Description -cne ($marker + $name)) { return $false }
  if ([string]$Rule.Enabled -ne 'True' -or [string]$Rule.Direction -ne 'Inbound' -or [string]$Rule.Action -ne 'Allow') { return $false }
  if ([string]$Rule.PolicyStoreSourceType -ne 'Local' -or [string]$Rule.PolicyStoreSource -ne 'PersistentStore' -or [string]$Rule.EdgeTraversalPolicy -ne 'Block') { return $false }
  if (-not [string]::IsNullOrEmpty([string]$Rule.PackageFamilyName) -or -not [string]::IsNullOrEmpty([string]$Rule.PolicyAppId)) { return $false }
  $package = [string]$ApplicationFilter.Package
  if ($package -ne '' -and $package -ne 'Any') { return $false }
  if ([Environment]::ExpandEnvironmentVariables([string]$ApplicationFilter.Program) -ne $UsbipdPath) { return $false }
  if ([string]$ServiceFilter.Service -ne 'Any') { return $false }
  $protocol = [string]$PortFilter.Protocol
  if ($protocol -ne 'TCP' -and $protocol -ne '6') { return $false }
  $localPorts = @($PortFilter.LocalPort)
  $remotePorts = @($PortFilter.RemotePort)
  if ($localPorts.Count -ne 1 -or [string]$localPorts[0] -ne '3240' -or $remotePorts.Count -ne 1 -or [string]$remotePorts[0] -ne 'Any') { return $false }
  $locals = @($AddressFilter.LocalAddress)
  $remotes = @($AddressFilter.RemoteAddress)
  $aliases = @($InterfaceFilter.InterfaceAlias)
  if ($locals.Count -ne 1 -or $remotes.Count -ne 1 -or $aliases.Count -ne 1) { return $false }
  $alias = [string]$aliases[0]
  if ($alias -cne ('KivoC' + $sessionPart.Substring(0, [Math]::Min(16, $sessionPart.Length)))) { return $false }
  $hosts = @()
  $plainLocal = ''
  foreach ($entry in @([string]$locals[0], [string]$remotes[0])) {
    if ($entry -cnotmatch '^10\.78\.[0-9]{1,3}\.[0-9]{1,3}(/32)?$') { return $false }
    $plain = $entry -creplace '/32$', ''
    $parsed = $null
    if (-not [System.Net.IPAddress]::TryParse($plain, [ref]$parsed) -or $parsed.ToString() -cne $plain) { return $false }
    $bytes = $parsed.GetAddressBytes()
    $number = [int]$bytes[2] * 256 + [int]$bytes[3]
    if ($number -lt 4 -or ($number % 4) -eq 0 -or ($number % 4) -eq 3) { return $false }
    if ($plainLocal -eq '') { $plainLocal = $plain }
    $hosts += $number
  }
  if ($hosts[0] -eq $hosts[1] -or [Math]::Floor($hosts[0] / 4) -ne [Math]::Floor($hosts[1] / 4)) { return $false }
  if ($null -ne $AddressesByAlias -and $AddressesByAlias.ContainsKey($alias)) {
    $known = @($AddressesByAlias[$alias])
    if ($known.Count -gt 0 -and $known -notcontains $plainLocal) { return $false }
  }
  return $true
}
)ps";

// Every error terminating and the output in UTF-8 without byte-order mark, before the body.
constexpr std::string_view common_frame =
    "$ErrorActionPreference = 'Stop'\n"
    "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)\n";

// Profiles change only after all three come back with unique known names, and Private and Public
// report Enabled as exactly True or False; otherwise the reply is policy_unknown with nothing
// changed. Each Private or Public profile at False is enabled in PersistentStore and counted,
// while Domain is never switched on. Get-KivoFirewallProblem then judges the active store. Any
// throw lands in the catch, which reports permission_or_policy with the count reached so far, for
// example 1 when Private was enabled but changing Public failed.
constexpr std::string_view preparation_body = R"ps($enabledProfiles = 0
try {
  $profiles = @(Get-NetFirewallProfile -PolicyStore ActiveStore)
  $names = @($profiles | ForEach-Object { [string]$_.Name } | Sort-Object -Unique)
  $known = $profiles.Count -eq 3 -and $names.Count -eq 3 -and @($names | Where-Object { $_ -notin @('Domain', 'Private', 'Public') }).Count -eq 0
  foreach ($item in $profiles) {
    if (([string]$item.Name -eq 'Private' -or [string]$item.Name -eq 'Public') -and [string]$item.Enabled -ne 'True' -and [string]$item.Enabled -ne 'False') { $known = $false }
  }
  if (-not $known) {
    [ordered]@{ ready = $false; reasonCode = 'policy_unknown'; reason = 'O Windows retornou perfis desconhecidos ou indefinidos. O Kivo não alterou o firewall.'; enabledProfiles = 0 } | ConvertTo-Json -Compress
  } else {
    foreach ($item in $profiles) {
      if (([string]$item.Name -eq 'Private' -or [string]$item.Name -eq 'Public') -and [string]$item.Enabled -eq 'False') {
        Set-NetFirewallProfile -PolicyStore PersistentStore -Name $item.Name -Enabled True
        $enabledProfiles++
      }
    }
    $problem = Get-KivoFirewallProblem
    if ($null -ne $problem) {
      [ordered]@{ ready = $false; reasonCode = $problem.reasonCode; reason = $problem.reason; enabledProfiles = $enabledProfiles } | ConvertTo-Json -Compress
    } else {
      [ordered]@{ ready = $true; reasonCode = 'prepared'; reason = 'Firewall preparado; a regra USB será restrita ao par VPN.'; enabledProfiles = $enabledProfiles } | ConvertTo-Json -Compress
    }
  }
} catch {
  [ordered]@{ ready = $false; reasonCode = 'permission_or_policy'; reason = 'O Windows não permitiu preparar o firewall. Verifique a permissão administrativa e as políticas de domínio ou do software de segurança.'; enabledProfiles = $enabledProfiles } | ConvertTo-Json -Compress
}
)ps";

// This body runs the profile checks alone, with no rule inspection and no rulesInspected member.
// Its code is either the problem's code or profiles_verified.
constexpr std::string_view protection_body = R"ps($problem = Get-KivoFirewallProblem
if ($null -ne $problem) {
  [ordered]@{ ready = $false; reasonCode = $problem.reasonCode; reason = $problem.reason } | ConvertTo-Json -Compress
} else {
  [ordered]@{ ready = $true; reasonCode = 'profiles_verified'; reason = 'Perfis confirmados.' } | ConvertTo-Json -Compress
}
)ps";

// Follows the four values; every candidate rule for TCP 3240 must be this session's own scope,
// another session rule of the program, or unable to reach usbipd.
constexpr std::string_view query_body = R"ps($problem = Get-KivoFirewallProblem
if ($null -ne $problem) {
  [ordered]@{ ready = $false; reasonCode = $problem.reasonCode; rulesInspected = 0; reason = $problem.reason } | ConvertTo-Json -Compress
} else {
  $rules = @{}
  foreach ($rule in @(Get-NetFirewallRule -PolicyStore ActiveStore -Enabled True -Direction Inbound)) {
    $rules[[string]$rule.InstanceID] = $rule
  }
  $portFilters = @{}
  foreach ($filter in @(Get-NetFirewallPortFilter -PolicyStore ActiveStore)) {
    $id = [string]$filter.InstanceID
    if ($rules.ContainsKey($id)) { $portFilters[$id] = $filter }
  }
  $candidates = @()
  foreach ($id in @($rules.Keys)) {
    if (-not $portFilters.ContainsKey($id)) { throw 'Firewall port filter association missing' }
    $ports = $portFilters[$id]
    if ([string]$ports.Protocol -notin @('TCP', '6', 'Any', '256')) { continue }
    $covers = $false
    foreach ($port in @($ports.LocalPort)) {
      $text = [string]$port
      if ($text -eq 'Any' -or $text -eq '3240') { $covers = $true }
      elseif ($text -match '^([0-9]+)-([0-9]+)$') {
        $low = 0L
        $high = 0L
        if ([long]::TryParse($Matches[1], [ref]$low) -and [long]::TryParse($Matches[2], [ref]$high) -and $low -le 3240 -and 3240 -le $high) { $covers = $true }
      }
    }
    if ($covers) { $candidates += $id }
  }
  $applicationFilters = @{}
  if ($candidates.Count -gt 0) {
    $wanted = @{}
    foreach ($id in $candidates) { $wanted[$id] = $true }
    foreach ($filter in @(Get-NetFirewallApplicationFilter -PolicyStore ActiveStore)) {
      $id = [string]$filter.InstanceID
      if ($wanted.ContainsKey($id)) { $applicationFilters[$id] = $filter }
    }
    $kept = @()
    foreach ($id in $candidates) {
      if (-not $applicationFilters.ContainsKey($id)) { throw 'Firewall application filter association missing' }
      $application = $applicationFilters[$id]
      if ([string]$rules[$id].PackageFamilyName -match '^[A-Za-z0-9][A-Za-z0-9.-]{2,49}_[A-Za-z0-9]{13}$') { continue }
      $package = [string]$application.Package
      if ($package -match '^S-1-15-2-[0-9]+(-[0-9]+)*$') {
        $converted = $false
        try {
          $null = New-Object System.Security.Principal.SecurityIdentifier($package)
          $converted = $true
        } catch { }
        if ($converted) { continue }
      }
      $program = [Environment]::ExpandEnvironmentVariables([string]$application.Program)
      if ($program -ne '' -and $program -ne 'Any' -and $program -ne $usbipdPath) { continue }
      $kept += $id
    }
    $candidates = $kept
  }
  $serviceFilters = @{}
  if ($candidates.Count -gt 0) {
    $wanted = @{}
    foreach ($id in $candidates) { $wanted[$id] = $true }
    foreach ($filter in @(Get-NetFirewallServiceFilter -PolicyStore ActiveStore)) {
      $id = [string]$filter.InstanceID
      if ($wanted.ContainsKey($id)) { $serviceFilters[$id] = $filter }
    }
    $kept = @()
    foreach ($id in $candidates) {
      if (-not $serviceFilters.ContainsKey($id)) { throw 'Firewall service filter association missing' }
      $service = [string]$serviceFilters[$id].Service
      if ($service -ne '' -and $service -ne 'Any' -and $service -ne 'usbipd' -and $service -match '^[A-Za-z0-9_.$-]+$') { continue }
      $kept += $id
    }
    $candidates = $kept
  }
  $addressFilters = @{}
  $interfaceFilters = @{}
  if ($candidates.Count -gt 0) {
    $wanted = @{}
    foreach ($id in $candidates) { $wanted[$id] = $true }
    foreach ($filter in @(Get-NetFirewallAddressFilter -PolicyStore ActiveStore)) {
      $id = [string]$filter.InstanceID
      if ($wanted.ContainsKey($id)) { $addressFilters[$id] = $filter }
    }
    foreach ($filter in @(Get-NetFirewallInterfaceFilter -PolicyStore ActiveStore)) {
      $id = [string]$filter.InstanceID
      if ($wanted.ContainsKey($id)) { $interfaceFilters[$id] = $filter }
    }
  }
  $addressesByAlias = @{}
  if (@($candidates | Where-Object { [string]$rules[$_].Name -clike 'KivoUSB-*' }).Count -gt 0) {
    foreach ($address in @(Get-NetIPAddress -AddressFamily IPv4)) {
      $key = [string]$address.InterfaceAlias
      if (-not $addressesByAlias.ContainsKey($key)) { $addressesByAlias[$key] = @() }
      $addressesByAlias[$key] += [string]$address.IPAddress
    }
  }
  $bad = 0
  $blocked = 0
  foreach ($id in $candidates) {
    if (-not $addressFilters.ContainsKey($id) -or -not $interfaceFilters.ContainsKey($id)) { throw 'Firewall scope filter association missing' }
    $rule = $rules[$id]
    $remotes = @($addressFilters[$id].RemoteAddress)
    $locals = @($addressFilters[$id].LocalAddress)
    $aliases = @($interfaceFilters[$id].InterfaceAlias)
    $action = [string]$rule.Action
    if ($action -eq 'Block') {
      $aliasApplies = $aliases.Count -eq 0 -or $aliases -contains 'Any' -or $aliases -contains $sessionAlias
      if ($aliasApplies -and (Test-KivoAddressIncludes $locals $localAddress) -and (Test-KivoAddressIncludes $remotes $peerAddress)) { $blocked++ }
      continue
    }
    if ($action -ne 'Allow') { throw 'Firewall rule action unknown' }
    if (Test-KivoIsolatedOwnedRule $rule $portFilters[$id] $applicationFilters[$id] $serviceFilters[$id] $addressFilters[$id] $interfaceFilters[$id] $usbipdPath $addressesByAlias) { continue }
    $scoped = $remotes.Count -eq 1 -and ([string]$remotes[0] -eq $peerAddress -or [string]$remotes[0] -eq ($peerAddress + '/32')) -and
              $locals.Count -eq 1 -and ([string]$locals[0] -eq $localAddress -or [string]$locals[0] -eq ($localAddress + '/32')) -and
              $aliases.Count -eq 1 -and [string]$aliases[0] -eq $sessionAlias
    if (-not $scoped) { $bad++ }
  }
  if ($bad -gt 0) {
    $code = 'broad_rule'
    $reason = 'Uma regra de terceiros permite acesso ao usbipd fora da VPN. O Kivo preservou a regra; um administrador precisa restringi-la.'
  } elseif ($blocked -gt 0) {
    $code = 'blocked_rule'
    $reason = 'Uma regra de bloqueio impede o USB no par VPN. O Kivo preservou essa política; um administrador precisa revisá-la.'
  } else {
    $code = 'isolated'
    $reason = 'Firewall restrito ao par VPN.'
  }
  [ordered]@{ ready = ($bad -eq 0 -and $blocked -eq 0); rulesInspected = $rules.Count; reasonCode = $code; reason = $reason } | ConvertTo-Json -Compress
}
)ps";

}  // namespace

// Definitions only, and none is called until the body runs, so the order among them does not
// matter.
std::string firewall_profile_prelude() {
  std::string text(address_includes_function);
  // Get-KivoActiveFirewallProfileMask throws unless CurrentProfileTypes parses to a value from 1
  // to 7, for example 6 for Private and Public together. Callers turn the throw into
  // active_profiles_unknown.
  text += profile_mask_function;
  // Get-KivoFirewallProblem checks in a fixed order and returns the first failure. It first needs
  // both firewall services running, a valid mask and exactly the three known profiles. Then each
  // required profile (Private, Public, and Domain only when bit 1 of the first mask is set) must
  // be enabled, have no real excluded alias, permit inbound and local rules, and default to Block.
  // A NotConfigured default is resolved through the COM policy for that profile's bit, where 0
  // means Block. Rereading the mask afterwards catches a network change during the checks: 2 then
  // 3 yields profile_changed.
  text += firewall_problem_function;
  return text;
}

std::string firewall_full_prelude() {
  // The full prelude is the profile prelude plus Test-KivoIsolatedOwnedRule, which only the query
  // body calls.
  std::string text = firewall_profile_prelude();
  // The head accepts only names of the form KivoUSB-, then 8 to 24 letters or digits, then a
  // hyphen, 16 lowercase hex digits and -3240. It cuts out the session part by length: the prefix
  // is 8 characters and the suffix 22, hence Length - 30. An 8-character session part gives a
  // 38-character name and Substring(8, 8). The alias must be KivoC plus the first 16 characters of
  // that part.
  text += isolated_rule_function_head;
  text += ownership_marker;
  text += isolated_rule_function_tail;
  return text;
}

std::string firewall_preparation_script() {
  // The functions come before the frame, yet $ErrorActionPreference = 'Stop' is already set by the
  // time the body calls them.
  return firewall_profile_prelude() + std::string(common_frame) + std::string(preparation_body);
}

// No rule inspection happens here, so only the profile prelude is needed.
std::string firewall_protection_script() {
  return firewall_profile_prelude() + std::string(common_frame) + std::string(protection_body);
}

std::string firewall_query_script(std::string_view usbipd_path, std::string_view alias,
                                  std::string_view local_address, std::string_view peer_address) {
  std::string text = firewall_full_prelude();
  text += common_frame;
  // Each value is single-quoted after escape_powershell_quotes, so the body reads it as a plain
  // string. $usbipdPath is compared with -ne, which in PowerShell ignores case.
  text += "$usbipdPath = '" + core::escape_powershell_quotes(usbipd_path) + "'\n";
  text += "$sessionAlias = '" + core::escape_powershell_quotes(alias) + "'\n";
  text += "$localAddress = '" + core::escape_powershell_quotes(local_address) + "'\n";
  text += "$peerAddress = '" + core::escape_powershell_quotes(peer_address) + "'\n";
  // The body maps enabled inbound active-store rules by InstanceID. It keeps as candidates those
  // whose protocol is TCP, 6, Any or 256 and whose local ports include Any, 3240 or a range around
  // it, such as 3000-3300. It then drops candidates tied to an app package or a converting
  // S-1-15-2 package SID, to another program, or to a named service other than usbipd, and throws
  // when a filter lookup lacks a candidate's ID. Of the rest, a Block rule reaching the session
  // pair counts as blocked. An Allow rule that is neither an owned session rule nor scoped exactly
  // to this pair and alias counts as bad.
  text += query_body;
  // Bad rules outrank blocking ones, so one of each gives broad_rule. ready is true only when both
  // counts are zero, with code isolated. rulesInspected reports every enabled inbound rule read,
  // not just the candidates.
  return text;
}

}  // namespace kivo::usb

// The program's firewall scripts for Windows PowerShell. Each starts with its prelude functions
// and the common frame (every error terminating, UTF-8 output without byte-order mark) and prints
// exactly one compact JSON object. Values from the program enter only as single-quoted literals.
#pragma once

#include <string>
#include <string_view>

namespace kivo::usb {

// Test-KivoAddressIncludes, Get-KivoActiveFirewallProfileMask and Get-KivoFirewallProblem: the
// profile checks, shared by the preparation, the policy query and the protection check.
std::string firewall_profile_prelude();

// The profile prelude followed by Test-KivoIsolatedOwnedRule, which recognises the complete
// restrictive shape of a session rule this program created.
std::string firewall_full_prelude();

// Switches a disabled Private or Public profile on, then runs the profile checks; prints
// FirewallPreparation.
std::string firewall_preparation_script();

// Runs the profile checks alone; prints ready, reasonCode and reason.
std::string firewall_protection_script();

// The profile checks, then every enabled inbound rule of the effective policy that could admit
// TCP 3240 to usbipd outside the session pair; prints FirewallCheck. Every value is escaped
// (letters, digits and dotted addresses come through unchanged).
std::string firewall_query_script(std::string_view usbipd_path, std::string_view alias,
                                  std::string_view local_address, std::string_view peer_address);

}  // namespace kivo::usb

// The read-only checks of the Windows firewall around a USB session: the policy query before the
// session rule exists, the verification of the rule once it does, and the protection check that
// the monitor repeats while devices are shared. None of them changes a rule.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "usb/usb_connection.h"

namespace kivo::usb {

// Success when the profiles pass their checks and no enabled inbound rule of the effective
// policy admits TCP 3240 to usbipd outside the session pair (rules of the program's own sessions
// count as restrictive); otherwise the sentence. Runs Windows PowerShell for up to 30 s; one
// "usb.firewall_policy" record. Blocking.
Result<void> query_firewall_policy(const UsbConnection& connection,
                                   const std::filesystem::path& usbipd_path);

// Success when the effective policy holds exactly one enabled inbound allow rule of that name
// carrying the ownership marker, scoped to TCP 3240, usbipd, the session pair and the tunnel
// interface; otherwise the sentence. Up to 15 s; only the runner's record. Blocking.
Result<void> verify_firewall_rule(const UsbConnection& connection,
                                  const std::filesystem::path& usbipd_path,
                                  const std::string& rule_name);

// The protection check of the monitor: the profile checks alone. Success when they pass; else
// the failure text the monitor puts after its notice (the script's reason, or the runner's or a
// fixed sentence). Writes the "usb.firewall_monitor" record before it returns: outcome "ok",
// "policy_blocked" or "error", with the normalised reason code when the reply was read.
// Up to 15 s. Blocking.
Result<void> check_firewall_protection();

}  // namespace kivo::usb

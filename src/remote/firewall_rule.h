// The inbound firewall rule of one customer session: its record, the scripts that create it and
// remove it again only while it is still the rule that was created, and the record's discard.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/secret.h"
#include "core/fixed_text.h"
#include "vpn/ipv4.h"

namespace kivo::remote {

// Runs one of the program's fixed PowerShell scripts: its output, or the runner's sentence.
using ScriptRunner = std::function<Result<std::string>(
    std::string_view script, core::FixedText stage, std::string_view label,
    base::Duration time_limit)>;

struct RemoteFirewallRule {
  std::string interface_name;
  std::string session_id;
  std::string role;
  base::Secret credential;  // wiped when the record is discarded
  vpn::Ipv4Address local_address;
  vpn::Ipv4Address peer_address;
  std::string rule_name;     // "KivoRemote-" + session id + "-" + 16 random hex digits
  std::string program_path;  // the executable the rule admits
  bool removed = false;
};

// "KivoRemote-<session id>-<16 lowercase hexadecimal digits from 8 random bytes>".
std::string remote_rule_name(std::string_view session_id);

// The one-line scripts: New-NetFirewallRule with the rule's properties, and the removal that
// first checks description, program, addresses and interface ("Rule ownership changed").
std::string rule_creation_script(const RemoteFirewallRule& rule);
std::string rule_removal_script(const RemoteFirewallRule& rule);

// Removes the rule (also success when it is gone; at once when already removed); sets removed.
Result<void> remove_remote_firewall_rule(RemoteFirewallRule& rule, const ScriptRunner& run);
// One more removal, its result ignored, then the credential copy is wiped. Every record that is
// let go of passes through here.
void drop_remote_firewall_rule(RemoteFirewallRule& rule, const ScriptRunner& run);

}  // namespace kivo::remote

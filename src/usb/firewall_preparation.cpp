/*
 * Runs the preparation script, reads its single JSON reply and turns it into either the count of
 * profiles switched on or a user sentence. Along the way it sets the count, the normalised reason
 * and the outcome on a "usb.firewall_prepare" event.
 */
#include "usb/firewall_preparation.h"

#include <chrono>
#include <optional>

#include "core/journal.h"
#include "core/powershell.h"
#include "usb/firewall_records.h"
#include "usb/firewall_scripts.h"

namespace kivo::usb {

Result<std::uint64_t> prepare_firewall() {
  using namespace std::chrono_literals;
  // The outcome starts as "error", so a runner failure or an unreadable reply leaves it at that
  // value.
  core::DiagnosticEvent event("usb.firewall_prepare", "error");
  const Result<std::string> output =
      core::run_powershell_script(firewall_preparation_script(), "usb.firewall_query",
                                  "A preparação local do Firewall do Windows", 30s);
  if (!output) return std::unexpected(output.error());

  const std::optional<FirewallPreparation> reply = read_firewall_preparation(*output);
  if (!reply) return error_from_static("O Windows não confirmou a preparação do firewall.");

  event.set_count(reply->enabled_profiles);
  event.set_reason(normalize_firewall_reason(reply->reason_code));
  if (reply->ready && reply->reason_code == "prepared") {
    event.set_outcome("ok");
    return reply->enabled_profiles;
  }
  event.set_outcome("policy_blocked");
  // For example, enabledProfiles 0 with code "inbound_policy" returns the script's sentence alone,
  // while the same reply with 1 gets the prefix.
  if (reply->enabled_profiles == 0) return error_from(reply->reason);
  return error_from(
      "Os perfis necessários foram ativados, mas o compartilhamento continua bloqueado: " +
      reply->reason);
}

}  // namespace kivo::usb

/*
 * Re-checks a live USB session and returns its summarized status. When the session shares devices,
 * refresh_usb_status first runs check_protection; a failed firewall check releases the shares
 * through cleanup_usb_session and ends the refresh there. Otherwise each attachment with a known
 * port is re-verified by running the USBip client's "port" command and scanning the output with
 * port_confirmed. The session's protection_checked_at throttles the firewall check, and
 * reconfirm_required and cleanup_message keep a lost protection visible to later calls.
 */
#include "usb/usb_monitor.h"

#include <array>
#include <chrono>

#include "base/clock.h"
#include "base/text.h"
#include "core/journal.h"
#include "usb/components.h"
#include "usb/firewall_policy.h"
#include "usb/usb_import.h"
#include "usb/usb_script_runner.h"
#include "usb/usb_sharing.h"

namespace kivo::usb {
namespace {

constexpr std::chrono::seconds protection_interval{15};

// The protection check, unless one ran less than 15 whole seconds ago; a failed one releases
// every share of the session and tells why. False when the shares were released (or their
// release failed), so that nothing else is checked.
bool check_protection(UsbSession& usb) {
  const base::MonoTime now = usb_clock().now();
  // duration_cast truncates, so 14.9 s since the last check counts as 14 and the check is skipped;
  // with no time stored, the check always runs.
  if (usb.protection_checked_at &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *usb.protection_checked_at) <
          protection_interval) {
    return true;
  }
  // Stored before the check runs, so a failing check is not retried within the next 15 s either.
  usb.protection_checked_at = now;
  const auto protection = check_firewall_protection();
  if (protection) {
    usb.reconfirm_required = false;
    return true;
  }
  usb.reconfirm_required = true;
  core::DiagnosticEvent record("usb.firewall_monitor_cleanup", "error");
  const auto released = cleanup_usb_session(usb);
  std::string message;
  if (released) {
    record.set_outcome("ok");
    record.set_reason("owned_exports_released");
    message = "A proteção da conexão mudou. Os USBs desta sessão foram liberados. ";
  } else {
    record.set_reason("cleanup_required");
    message =
        "A proteção da conexão mudou e a restauração dos USBs ainda precisa ser concluída. Use "
        "Limpar USB. ";
  }
  // The message ends with a space so that the protection error's sentence follows it as a second
  // sentence.
  usb.cleanup_message = message + protection.error().sentence();
  return false;
}

// The ports the client's listing confirms for the endpoint; lenient: anything unexpected only
// confirms less.
bool port_confirmed(std::string_view output, const UsbAttachment& attachment) {
  if (output.size() > 65'536) return false;
  const std::string text = base::utf8_lossy(output);
  const std::string endpoint = "-> usbip://" + attachment.peer_ip + ":3240/" + attachment.bus_id;
  std::optional<std::uint8_t> current;
  std::size_t start = 0;
  // Runs while start <= size so the last line is read even without a trailing newline. A header
  // such as "Port 3: ..." passes "3", the text up to the first colon, to parse_port_number and
  // makes it current.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (line.starts_with("Port ")) {
      std::string_view number = line.substr(5);
      number = number.substr(0, number.find(':'));
      current = parse_port_number(number);
      continue;
    }
    // An endpoint line counts only under a parsed port header, and a mismatch drops that header,
    // so each header confirms at most one endpoint line.
    if (base::trim_ascii_whitespace(line) == endpoint && current) {
      if (*current == *attachment.port) return true;
      current.reset();
    }
  }
  return false;
}

}  // namespace

Result<UsbStatus> refresh_usb_status(UsbSession& usb) {
  if (!usb.shares.empty() && !check_protection(usb)) return summarize_usb_status(usb);
  if (usb.attachments.empty()) return summarize_usb_status(usb);

  const auto usbip = check_component_version(UsbComponent::client);
  if (!usbip) return std::unexpected(usbip.error());
  for (UsbAttachment& attachment : usb.attachments) {
    // Cleared first, so an attachment with no port, a failed command or an unmatched listing ends
    // unverified.
    attachment.verified = false;
    if (!attachment.port) continue;
    const std::array<std::string, 2> arguments{"port", std::to_string(*attachment.port)};
    const auto output = run_engine_operation(*usbip, arguments);
    if (!output) continue;
    attachment.verified = port_confirmed(*output, attachment);
  }
  return summarize_usb_status(usb);
}

}  // namespace kivo::usb

// What the firewall scripts print: the policy query's and the protection check's FirewallCheck,
// the preparation's FirewallPreparation, and the reduction of a script's reason code to the
// journal's known vocabulary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fixed_text.h"

namespace kivo::usb {

struct FirewallCheck {
  bool ready = false;
  std::string reason;       // the user's sentence
  std::string reason_code;  // empty when the script gave none
  std::uint64_t rules_inspected = 0;

  bool operator==(const FirewallCheck&) const = default;
};

struct FirewallPreparation {
  bool ready = false;
  std::string reason;
  std::string reason_code;
  std::uint64_t enabled_profiles = 0;

  bool operator==(const FirewallPreparation&) const = default;
};

// One JSON object by exact member names ("ready" and "reason" required, "reasonCode" and
// "rulesInspected" optional), unknown members ignored, only blanks, tabs and line breaks after
// it. Nothing when a member repeats, a required one is missing, a type is wrong or a count is
// negative.
std::optional<FirewallCheck> read_firewall_check(std::string_view text);

// The same with all four members "ready", "reason", "reasonCode" and "enabledProfiles" required.
std::optional<FirewallPreparation> read_firewall_preparation(std::string_view text);

// The known reason code equal to text (exact bytes), else "unknown_firewall_state". The script's
// own text never reaches the journal.
core::FixedText normalize_firewall_reason(std::string_view text);

}  // namespace kivo::usb

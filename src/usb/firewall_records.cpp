/*
 * Parses the JSON that the firewall scripts print into FirewallCheck or FirewallPreparation, and
 * maps reason codes onto a fixed list for the journal. Both readers share read_object, which does
 * a strict parse and requires an object, and read_common, which reads ready, reason and an
 * optional reasonCode. A malformed member rejects the whole reply rather than falling back to a
 * default.
 */
#include "usb/firewall_records.h"

#include <array>

#include "base/json.h"

namespace kivo::usb {
namespace {

// This list holds every reasonCode literal the firewall scripts emit, fourteen in all. A new code
// needs an entry here and a larger array size, or it is journalled as unknown_firewall_state.
constexpr std::array<core::FixedText, 14> known_reasons{
    "profiles_disabled", "profile_changed",      "firewall_service", "managed_policy",
    "inbound_policy",    "policy_unknown",       "excluded_interface",
    "active_profiles_unknown", "broad_rule",     "isolated",         "prepared",
    "permission_or_policy",    "blocked_rule",   "profiles_verified"};

// A non-negative integer of JSON (unsigned 64-bit); nothing for negatives, floats and other types.
std::optional<std::uint64_t> json_count(const nlohmann::json& value) {
  // Negative integers, floats and quoted numbers such as "3" are refused here, and the caller then
  // rejects the whole reply.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  return std::nullopt;
}

// The members both records share; false when one of them is missing or of the wrong type.
struct CommonMembers {
  bool ready = false;
  std::string reason;
  std::optional<std::string> reason_code;
};

std::optional<nlohmann::json> read_object(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<CommonMembers> read_common(const nlohmann::json& object) {
  const nlohmann::json* ready = base::find_member(object, "ready");
  const nlohmann::json* reason = base::find_member(object, "reason");
  if (ready == nullptr || reason == nullptr) return std::nullopt;
  const std::optional<bool> ready_value = base::json_bool(*ready);
  std::optional<std::string> reason_value = base::json_string(*reason);
  if (!ready_value || !reason_value) return std::nullopt;
  CommonMembers common{*ready_value, std::move(*reason_value), std::nullopt};
  // reasonCode may be absent, but when present it must be a string; a number or null there fails
  // the reply instead of being dropped.
  if (const nlohmann::json* code = base::find_member(object, "reasonCode")) {
    common.reason_code = base::json_string(*code);
    if (!common.reason_code) return std::nullopt;
  }
  return common;
}

}  // namespace

std::optional<FirewallCheck> read_firewall_check(std::string_view text) {
  const std::optional<nlohmann::json> object = read_object(text);
  if (!object) return std::nullopt;
  std::optional<CommonMembers> common = read_common(*object);
  if (!common) return std::nullopt;
  FirewallCheck check{common->ready, std::move(common->reason),
                      common->reason_code.value_or(std::string()), 0};
  if (const nlohmann::json* rules = base::find_member(*object, "rulesInspected")) {
    const std::optional<std::uint64_t> count = json_count(*rules);
    if (!count) return std::nullopt;
    check.rules_inspected = *count;
  }
  return check;
}

std::optional<FirewallPreparation> read_firewall_preparation(std::string_view text) {
  const std::optional<nlohmann::json> object = read_object(text);
  if (!object) return std::nullopt;
  std::optional<CommonMembers> common = read_common(*object);
  const nlohmann::json* enabled = base::find_member(*object, "enabledProfiles");
  // Unlike the check, the preparation reply must carry both reasonCode and the count, since
  // prepare_firewall needs the exact code "prepared" to succeed.
  if (!common || !common->reason_code || enabled == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> count = json_count(*enabled);
  if (!count) return std::nullopt;
  return FirewallPreparation{common->ready, std::move(common->reason),
                             std::move(*common->reason_code), *count};
}

core::FixedText normalize_firewall_reason(std::string_view text) {
  // A linear search with exact byte comparison, so "Prepared" or a code with a trailing blank does
  // not match.
  for (const core::FixedText known : known_reasons) {
    if (known.view() == text) return known;
  }
  return "unknown_firewall_state";
}

}  // namespace kivo::usb

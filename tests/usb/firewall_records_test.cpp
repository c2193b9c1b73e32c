// Reading the firewall scripts' replies and reducing their reason codes for the journal.
#include "usb/firewall_records.h"

#include <gtest/gtest.h>

namespace kivo::usb {
namespace {

// Each case pairs a reply text with what read_firewall_check must return, where nullopt means the
// whole text is refused. Together the cases show the rules: ready must be a bool and reason a
// string, and both are required. reasonCode defaults to "" and rulesInspected to 0, and
// rulesInspected must be a non-negative integer without a fraction. A member that appears twice is
// refused, and the text must be a single object followed only by whitespace.
TEST(FirewallCheckReader, ReadsByExactNames) {
  struct Case {
    const char* text;
    std::optional<FirewallCheck> expected;
  };
  const Case cases[] = {
      {R"({"ready":true,"reason":"Firewall restrito ao par VPN.","reasonCode":"isolated","rulesInspected":42})",
       FirewallCheck{true, "Firewall restrito ao par VPN.", "isolated", 42}},
      // Optional members take their defaults; unknown ones are ignored; key order is free.
      {R"({"reason":"r","ready":false,"extra":[1,2]})", FirewallCheck{false, "r", "", 0}},
      {R"({"ready":true,"reason":"r","rulesInspected":18446744073709551615})",
       FirewallCheck{true, "r", "", 18446744073709551615ULL}},
      // Whitespace after the object only.
      {"{\"ready\":false,\"reason\":\"r\"} \t\r\n", FirewallCheck{false, "r", "", 0}},
      {R"({"ready":true,"reason":"r"} x)", std::nullopt},
      {R"({"ready":true,"reason":"r"}{"ready":true,"reason":"r"})", std::nullopt},
      // Missing, repeated or mistyped members.
      {R"({"reason":"r","reasonCode":"isolated"})", std::nullopt},
      {R"({"ready":true})", std::nullopt},
      {R"({"ready":true,"ready":false,"reason":"r"})", std::nullopt},
      {R"({"ready":"true","reason":"r"})", std::nullopt},
      {R"({"ready":true,"reason":1})", std::nullopt},
      {R"({"ready":true,"reason":"r","reasonCode":null})", std::nullopt},
      {R"({"ready":true,"reason":"r","rulesInspected":-1})", std::nullopt},
      {R"({"ready":true,"reason":"r","rulesInspected":1.0})", std::nullopt},
      {R"({"ready":true,"reason":"r","rulesInspected":18446744073709551616})", std::nullopt},
      {R"([{"ready":true,"reason":"r"}])", std::nullopt},
      {"", std::nullopt},
  };
  // The input text is streamed into each failure message so a failing row can be told apart from
  // the others in the table.
  for (const Case& c : cases) {
    EXPECT_EQ(read_firewall_check(c.text), c.expected) << c.text;
  }
}

// Unlike the check reply, the preparation reply also refuses a missing reasonCode or
// enabledProfiles. Unknown members such as "n" are still skipped, and one trailing newline is
// accepted. A second object on the next line is refused, so the reader needs exactly one JSON
// object per reply.
TEST(FirewallPreparationReader, RequiresAllFourMembers) {
  struct Case {
    const char* text;
    std::optional<FirewallPreparation> expected;
  };
  const Case cases[] = {
      {R"({"ready":true,"reasonCode":"prepared","reason":"p","enabledProfiles":2})",
       FirewallPreparation{true, "p", "prepared", 2}},
      {"{\"enabledProfiles\":0,\"reason\":\"p\",\"reasonCode\":\"x\",\"ready\":false,\"n\":1}\n",
       FirewallPreparation{false, "p", "x", 0}},
      {R"({"ready":true,"reasonCode":"prepared","reason":"p"})", std::nullopt},
      {R"({"ready":true,"reason":"p","enabledProfiles":0})", std::nullopt},
      {R"({"ready":true,"reasonCode":"prepared","reason":"p","enabledProfiles":-1})", std::nullopt},
      {R"({"ready":true,"reasonCode":"prepared","reason":"p","enabledProfiles":"1"})", std::nullopt},
      {R"({"ready":true,"reasonCode":"prepared","reason":"p","enabledProfiles":1,"enabledProfiles":1})",
       std::nullopt},
      {R"({"ready":true,"reasonCode":"prepared","reason":"p","enabledProfiles":1}
{"ready":true})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_firewall_preparation(c.text), c.expected) << c.text;
  }
}

// Codes are matched exactly, with no trimming or case folding. Any other text, including the empty
// string, comes back as "unknown_firewall_state". The journal therefore only ever receives one of
// these fourteen values or that fallback.
TEST(FirewallReason, OnlyKnownCodesReachTheJournal) {
  for (const std::string_view known :
       {"profiles_disabled", "profile_changed", "firewall_service", "managed_policy",
        "inbound_policy", "policy_unknown", "excluded_interface", "active_profiles_unknown",
        "broad_rule", "isolated", "prepared", "permission_or_policy", "blocked_rule",
        "profiles_verified"}) {
    EXPECT_EQ(normalize_firewall_reason(known).view(), known);
  }
  for (const std::string_view other : {"", "Isolated", "isolated ", "prepared\n", "x"}) {
    EXPECT_EQ(normalize_firewall_reason(other).view(), "unknown_firewall_state") << other;
  }
}

}  // namespace
}  // namespace kivo::usb

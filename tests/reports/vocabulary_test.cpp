/*
 * Checks that the three vocabulary tables (stage_names, reason_codes and core::outcome_words) and
 * their membership tests match, word for word, lists copied into this file plus the program's own
 * added words. The words helpers split each space-separated literal into string_views that point
 * into the constexpr literals, so the vectors stay valid for the whole test. The first test checks
 * in both directions and compares sizes, so any word the tables lack, or any word they have beyond
 * the lists, fails it. The second test checks that lookups are exact: case, spaces, separators and
 * the empty string all count.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include <gtest/gtest.h>

#include "core/journal.h"
#include "reports/vocabulary.h"

namespace kivo::reports {
namespace {

// The lists as published, copied independently of the program's tables.
constexpr std::string_view kStages =
    "ui.startup windows.powershell_read windows.powershell_trust connection.activate "
    "connection.approve connection.create connection.end connection.join server.health "
    "vpn.activate vpn.handshake_query vpn.service_removal vpn.service_startup vpn.state "
    "usb.catalog_names_publish usb.catalog_names_read usb.attach_stop usb.bind usb.bind_force "
    "usb.bind_force_rollback usb.bind_policy usb.catalog usb.detach usb.diagnostic_summary "
    "usb.engine_operation usb.engine_version usb.firewall_create usb.firewall_monitor "
    "usb.firewall_monitor_cleanup usb.firewall_policy usb.firewall_prepare usb.firewall_query "
    "usb.firewall_remove usb.firewall_rule_verify usb.import usb.import_attach usb.import_status "
    "usb.remote_catalog usb.remote_connect usb.share usb.unbind remote.auth_input "
    "remote.auth_video remote.capture remote.connect_input remote.connect_video remote.encode "
    "remote.firewall remote.firewall_cleanup remote.first_frame remote.frame_ack "
    "remote.input_receive remote.input_send remote.listen remote.privacy remote.session "
    "remote.video_receive remote.video_send remote.auth_data remote.sharing saved.connect "
    "saved.grant saved.poll saved.rename saved.revoke saved.startup saved.startup_result "
    "update.check update.download update.install";

// The size check in the first test expects 101 words here, so adding or dropping a published
// reason means changing that count as well.
constexpr std::string_view kReasons =
    "access_denied activation_failed active_profiles_unknown approval_failed blocked_profiles "
    "blocked_rule broad_rule capture_interface_missing cleanup_pending cleanup_required "
    "connect_refused connect_timeout connection_failed create_failed device_busy "
    "device_disconnected device_not_found device_unavailable diagnostic_summary_unavailable "
    "driver_abi driver_failure driver_invalid_request driver_not_supported driver_rejected "
    "driver_response driver_unavailable engine_rejected excluded_interface existing_service "
    "expected_hub firewall_cleanup_pending firewall_service frontend_ready inbound_policy "
    "invalid_response join_failed local_catalog_unavailable managed_policy metadata_unavailable "
    "needs_admin needs_install network_unreachable normal_usb_monitor not_configured "
    "operation_canceled owned_binding_released owned_exports_released pending_deletion "
    "permission_or_policy policy_blocked policy_unknown process_error process_timeout "
    "profile_changed profiles_disabled profiles_verified protocol_error protocol_version "
    "query_failed_after_grace remote_auth_failed remote_canceled remote_capture_failed "
    "remote_encode_failed remote_eof remote_io remote_privacy_failed remote_protocol "
    "remote_queue_full remote_refused remote_reset remote_revocation_unconfirmed "
    "remote_startup_timeout remote_timeout remote_unreachable saved_access_failed "
    "server_device_error sharing_cancelled sharing_failed start_failed startup_conflict "
    "startup_query_failed startup_readback_failed startup_register_failed startup_remove_failed "
    "startup_response_invalid startup_runner_failed tcp_connect_failed tcp_connect_timeout "
    "timeout_fallback transport_interrupted unknown_firewall_state up_to_date "
    "update_check_unavailable update_install_failed usbdk_device_driver usbip_protocol_failed "
    "usbip_response_timeout vhci_multiple_interfaces vhci_ports_full vhci_unavailable "
    "waiting_for_share";

// The size check expects nineteen words. Several of them, such as start_failed and
// timeout_fallback, also appear among the reasons, and each list is compared only with its own
// table.
constexpr std::string_view kOutcomes =
    "ok error timeout start_failed policy_blocked blocked isolated pending_deletion initializing "
    "query_failed_after_grace existing_service process_error timeout_fallback frontend_ready "
    "connecting connected not_configured needs_install needs_admin";

// The words the program's own steps write beyond the published lists: the account service's
// requests and why they failed, and the firewall steps' verdicts.
constexpr std::string_view kAddedStages =
    "account.login account.validate account.pairing_ticket account.logout";

// These words go after the published reasons, so reason_codes must hold 101 plus this many entries
// for the size check further down to pass.
constexpr std::string_view kAddedReasons =
    "address_refused certificate_refused client_failed connect_failed header_refused "
    "receive_failed reply_too_large resolve_failed scheme_refused send_failed status_400 "
    "status_401 status_403 status_404 status_429 status_4xx status_5xx status_other timeout "
    "tls_failed transport_failed isolated prepared";

// broad_rule, blocked_rule and blocked_profiles are already reason codes. Listing them here
// requires them to be accepted as outcome words too, in a separate table.
constexpr std::string_view kAddedOutcomes = "broad_rule blocked_rule blocked_profiles invalid_response";

// Splits on single spaces and returns views into text, not copies, so text must outlive the
// result. Here the literals are constexpr, so it does. Two spaces in a row would produce an empty
// word, and no list here has one.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto space = text.find(' ');
    out.push_back(text.substr(0, space));
    // When no space remains, find gives npos, substr takes the rest, and the whole view is
    // dropped, which ends the loop. For example, "ok error" gives "ok", then "error", then stops.
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
  }
  return out;
}

// Puts the published words first and then the added ones. The checks below only use find and size,
// so the order does not affect them.
std::vector<std::string_view> words(std::string_view published, std::string_view added) {
  auto out = words(published);
  std::ranges::copy(words(added), std::back_inserter(out));
  return out;
}

TEST(Vocabulary, HoldsExactlyThePublishedListsAndTheProgramsOwnWords) {
  // ASSERT stops the test at once if a literal was edited badly, for example two words joined by a
  // missing space. Otherwise the comparisons below would report confusing mismatches.
  ASSERT_EQ(words(kStages).size(), 70U);
  ASSERT_EQ(words(kReasons).size(), 101U);
  ASSERT_EQ(words(kOutcomes).size(), 19U);
  const auto stages = words(kStages, kAddedStages);
  const auto reasons = words(kReasons, kAddedReasons);
  const auto outcomes = words(kOutcomes, kAddedOutcomes);
  // Streaming the word into the failure message shows which word was rejected.
  for (const auto word : stages) EXPECT_TRUE(is_stage(word)) << word;
  for (const auto word : reasons) EXPECT_TRUE(is_reason_code(word)) << word;
  for (const auto word : outcomes) EXPECT_TRUE(is_outcome_word(word)) << word;
  // Nothing beyond them: every table entry is one of those words.
  for (const auto word : stage_names) EXPECT_NE(std::ranges::find(stages, word), stages.end()) << word;
  for (const auto word : reason_codes) EXPECT_NE(std::ranges::find(reasons, word), reasons.end()) << word;
  // The outcome table comes from core/journal.h rather than from reports, but it is held to the
  // same rule as the other two tables.
  for (const auto word : core::outcome_words) {
    EXPECT_NE(std::ranges::find(outcomes, word), outcomes.end()) << word;
  }
  // With membership already checked both ways, equal sizes also catch a table that repeats an
  // entry in place of one it should hold.
  EXPECT_EQ(stage_names.size(), stages.size());
  EXPECT_EQ(reason_codes.size(), reasons.size());
  EXPECT_EQ(core::outcome_words.size(), outcomes.size());
}

// Membership compares exact bytes: upper case, a trailing or leading space, an underscore in place
// of the dot, and the empty string are all rejected.
TEST(Vocabulary, MembershipIsExact) {
  EXPECT_TRUE(is_stage("usb.share"));
  for (const char* other : {"USB.SHARE", "usb.share ", "usb_share", " usb.share", ""}) {
    EXPECT_FALSE(is_stage(other)) << other;
  }
  // These two words sit near the end of the published stage list, so checking them shows that the
  // tail of the list is covered.
  EXPECT_TRUE(is_stage("remote.sharing"));
  EXPECT_TRUE(is_stage("remote.auth_data"));
  EXPECT_FALSE(is_outcome_word("unclassified"));
  // up_to_date is accepted as a reason but not as an outcome, which shows that each lookup uses
  // only its own table.
  EXPECT_TRUE(is_reason_code("up_to_date"));
  EXPECT_FALSE(is_outcome_word("up_to_date"));
  EXPECT_FALSE(is_outcome_word("OK"));
}

}  // namespace
}  // namespace kivo::reports

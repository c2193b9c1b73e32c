#include "remote/control_replies.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "remote/control_receiver_privacy.h"
#include "remote/remote_session.h"
#include "remote/stream_settings.h"

namespace kivo::remote {
namespace {

constexpr std::uint64_t max_reported_ms = 60000;
constexpr std::uint32_t max_reported_kbps = 100000;

// An id this session handed out: 1 up to the last one taken.
bool issued(const RemoteSession& session, std::uint64_t id) {
  return id >= 1 && id < session.next_request_id.load();
}

// A requested profile, and an effective one that may also be the smallest size 640×360.
Result<void> check_reported_profiles(const StreamSettings& settings,
                                     const StreamSettings& effective) {
  if (auto checked = check_stream_profile(settings); !checked) return checked;
  StreamSettings sized = effective;
  if (sized.width == 640 && sized.height == 360) std::tie(sized.width, sized.height) = ladder_size(1);
  return check_stream_profile(sized);
}

void record_applied(RemoteSession& session, const std::pair<StreamSettings, StreamSettings>& both) {
  session.quality_state.requested = both.first;
  session.quality_state.effective = both.second;
}

Result<void> apply(RemoteSession& session, const BarrierReply& reply) {
  if (!issued(session, reply.id)) return error_from_static(unknown_barrier_sentence);
  if (session.pending_barrier_id.load() != reply.id) return {};
  session.acked_barrier_id.store(reply.id);
  std::uint64_t expected = reply.id;
  session.pending_barrier_id.compare_exchange_strong(expected, 0);
  return {};
}

Result<void> apply(RemoteSession& session, const ConfiguredReply& reply) {
  if (!issued(session, reply.id)) return error_from_static(unknown_configure_sentence);
  // The pending id and the requested settings are read under one holding of the quality lock,
  // as the configure command writes them, so a reply to the previous request can never meet
  // the new settings under its own id.
  std::lock_guard quality(session.quality_mutex);
  if (session.pending_configure_id.load() != reply.id) return {};
  if (reply.settings != session.quality_state.requested) {
    return error_from_static(configure_mismatch_sentence);
  }
  auto checked = check_applied_profile(reply.settings, reply.effective);
  if (!checked) return std::unexpected(checked.error());
  record_applied(session, *checked);
  std::uint64_t expected = reply.id;
  session.pending_configure_id.compare_exchange_strong(expected, 0);
  return {};
}

Result<void> apply(RemoteSession& session, const PrivacyReply& reply) {
  if (!issued(session, reply.id)) return error_from_static(unknown_privacy_sentence);
  if (reply.error ? !privacy_error_sendable(*reply.error) : reply.requested != reply.enabled) {
    return error_from_static(invalid_privacy_sentence);
  }
  session.privacy_enabled.store(reply.enabled);
  if (session.pending_privacy_id.load() != reply.id) return {};
  session.privacy_pending.store(false);
  std::lock_guard privacy(session.privacy_error_mutex);
  session.privacy_error = reply.error;
  return {};
}

Result<void> apply(RemoteSession& session, const StatusReply& reply) {
  if (reply.rtt_ms > max_reported_ms || reply.encode_ms > max_reported_ms ||
      reply.bitrate_kbps > max_reported_kbps) {
    return error_from_static(metrics_out_of_bounds_sentence);
  }
  if (auto checked = check_reported_profiles(reply.settings, reply.effective); !checked) {
    return checked;
  }
  {
    // Looked at under the quality lock, where a new configure request sets it together with its
    // settings: a report of the old settings never overwrites new ones on their way.
    std::lock_guard quality(session.quality_mutex);
    if (session.pending_configure_id.load() == 0) {
      auto checked = check_applied_profile(reply.settings, reply.effective);
      if (!checked) return std::unexpected(checked.error());
      record_applied(session, *checked);
    }
  }
  session.rtt_ms.store(reply.rtt_ms);
  session.encode_ms.store(reply.encode_ms);
  session.reported_bitrate_kbps.store(reply.bitrate_kbps);
  session.privacy_enabled.store(reply.privacy_enabled);
  return {};
}

}  // namespace

Result<void> apply_control_reply(RemoteSession& session, const ControlReply& reply) {
  return std::visit([&](const auto& kind) { return apply(session, kind); }, reply);
}

}  // namespace kivo::remote

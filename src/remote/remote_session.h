// One remote session on this computer: the record that every thread working for it shares, and
// the operations those threads call on it (mark a channel ready, fail, finish, register a
// socket, take its snapshot).
//
// Locks, outer before inner: action_lock, then the latest-frame, status and message locks in
// turn (finish); status → message → privacy error (snapshot); firewall rule → message (the
// session thread); control sender → quality state or privacy error, one at a time (control
// requests). The others are taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/secret.h"
#include "platform/tcp.h"
#include "remote/byte_window.h"
#include "remote/capture_layout.h"
#include "remote/control_queue.h"
#include "remote/firewall_rule.h"
#include "remote/remote_services.h"
#include "remote/remote_snapshot.h"
#include "remote/remote_start_params.h"
#include "remote/stream_settings.h"
#include "transfer/transfer_state.h"
#include "vpn/ipv4.h"

namespace kivo::remote {

inline constexpr std::string_view access_ended_sentence = "O acesso foi encerrado.";
inline constexpr std::string_view socket_untracked_sentence =
    "Não foi possível acompanhar o canal remoto.";

struct RemoteSession {
  RemoteSession(RemoteStartParams params, std::shared_ptr<const RemoteServices> services);
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  // Identity, fixed at creation.
  const std::string interface_name;
  const std::string session_id;
  const std::string role;
  const base::Secret credential;
  const vpn::Ipv4Address local_address;
  const vpn::Ipv4Address peer_address;
  const base::MonoTime started_at;
  const std::shared_ptr<const RemoteServices> services;

  // Lifecycle.
  mutable std::mutex status_mutex;
  std::string status = "starting";
  mutable std::mutex message_mutex;
  std::optional<std::string> message;
  // Cleared only by finish_remote_session, which also notifies its waiters.
  std::atomic<bool> active{true};
  std::atomic<bool> finished{false};
  std::atomic<bool> video_ready{false};
  std::atomic<bool> control_ready{false};
  std::mutex action_lock;
  // Orders finishes by when they began: of two finishes that overlap, the one that began later
  // leaves its status and message (an explicit stop is never overwritten by a failure that was
  // already under way).
  std::atomic<std::uint64_t> finish_tickets{0};
  std::uint64_t last_finish_ticket = 0;  // under action_lock
  std::mutex sockets_mutex;
  std::vector<platform::TcpSocket> sockets;
  std::mutex firewall_rule_mutex;
  std::optional<RemoteFirewallRule> firewall_rule;
  transfer::TransferState transfer;

  // Video and measurements.
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint32_t> width{0};
  std::atomic<std::uint32_t> height{0};
  std::mutex latest_frame_mutex;
  std::vector<std::uint8_t> latest_frame;
  std::mutex capture_layout_mutex;
  std::optional<CaptureLayout> capture_layout;
  mutable std::mutex quality_mutex;
  QualityState quality_state;
  std::mutex frame_window_mutex;
  ByteWindow frame_window;
  std::mutex pending_mutex;
  std::deque<PendingFrame> pending_frames;
  std::mutex ack_window_mutex;
  ByteWindow ack_window;
  std::atomic<std::uint64_t> first_ack_ms{0};
  std::atomic<std::uint64_t> rtt_ms{0};
  // Frames whose acknowledgement came after the sender's in-flight wait (customer; for the
  // benchmarks, no rule reads it).
  std::atomic<std::uint64_t> late_acks{0};
  std::atomic<std::uint64_t> encode_ms{0};
  std::atomic<std::uint32_t> reported_bitrate_kbps{0};

  // Control requests (technician). The control queue slot: filled by the control session once
  // its channel is ready, emptied by the finish (which closes the queue). Taken after the slot
  // lock of RemoteState and before the quality and privacy error locks.
  std::mutex control_sender_mutex;
  std::optional<ControlSender> control_sender;
  std::atomic<std::uint64_t> next_request_id{1};
  std::atomic<std::uint64_t> pending_barrier_id{0};
  std::atomic<std::uint64_t> acked_barrier_id{0};
  std::atomic<std::uint64_t> pending_configure_id{0};
  std::atomic<std::uint64_t> pending_privacy_id{0};

  // Privacy.
  std::atomic<bool> privacy_enabled{false};
  std::atomic<bool> privacy_pending{false};
  mutable std::mutex privacy_error_mutex;
  std::optional<std::string> privacy_error;

  bool is_active() const { return active.load(); }
  // Milliseconds since started_at by the remote clock.
  std::uint64_t now_ms() const;
  // Blocks until the session is no longer active.
  void wait_until_inactive() const;
  void set_status(std::string_view word);
};

RemoteSnapshot remote_snapshot(RemoteSession& session);
void mark_channel_ready(RemoteSession& session, bool is_video);
// Finishes an active session with "error" and the message; otherwise nothing.
void fail_remote_session(RemoteSession& session, std::string message);
// Ends the session with word ("stopped" or "error") and message: clears active, cancels the
// transfer, shuts every registered socket down, closes the control queue, and on the customer releases held input and
// takes the privacy cover down. A later call overwrites the status and message of an earlier.
void finish_remote_session(RemoteSession& session, std::string_view word,
                           std::optional<std::string> message);
// Finishes a session that is still active, never overwriting another thread's end: a thread
// whose loop ended normally after the session had been finished leaves its status and message.
void finish_if_active(RemoteSession& session, std::string_view word,
                      std::optional<std::string> message);
// Registers a duplicate of socket so that finishing the session shuts the connection down;
// after the end, shuts it down at once and fails.
Result<void> track_remote_socket(RemoteSession& session, const platform::TcpSocket& socket);

}  // namespace kivo::remote

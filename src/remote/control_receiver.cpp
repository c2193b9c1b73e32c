#include "remote/control_receiver.h"

#include <chrono>
#include <mutex>
#include <type_traits>
#include <variant>

#include "remote/channel_socket.h"
#include "remote/control_frame.h"
#include "remote/control_receiver_privacy.h"
#include "remote/control_receiver_rules.h"
#include "remote/control_receiver_status.h"
#include "remote/input_injection.h"
#include "remote/input_validation.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"
#include "remote/session_threads.h"
#include "remote/transport_error.h"

namespace kivo::remote {
namespace {

// What one receiver keeps between frames; replies are written only here, in reading order.
struct Receiver {
  RemoteSession& session;
  const platform::TcpSocket& socket;
  ControlRateWindow rate;
  base::MonoTime last_status;
  std::uint64_t last_request_id = 0;
};

// Applies one input event under the action lock, through the layout of the last frame sent;
// without a layout the event is dropped, as nothing on the screen has been seen yet.
Result<void> serve_input(Receiver& r, const ControlRequest& request, const InputEvent& event) {
  if (request.id != 0) return error_from_static(input_id_invalid_sentence);
  if (auto valid = validate_input_event(event); !valid) return valid;
  std::lock_guard action(r.session.action_lock);
  if (!r.session.is_active()) return {};
  if (std::holds_alternative<InputRelease>(event)) {
    release_held_input();
    return {};
  }
  std::lock_guard layout_lock(r.session.capture_layout_mutex);
  if (!r.session.capture_layout || !capture_layout_is_valid(*r.session.capture_layout)) return {};
  if (auto injected = inject_input_event(event, *r.session.capture_layout); !injected) {
    record_stage_error(control_receive_stage, "remote_io");
    return injected;
  }
  return {};
}

// Replaces the session's quality state by the one derived from the request, then confirms.
Result<void> serve_configure(Receiver& r, std::uint64_t id, const StreamSettings& requested) {
  StreamSettings effective;
  {
    std::lock_guard lock(r.session.quality_mutex);
    auto derived = derive_effective_settings(requested);
    if (!derived) return std::unexpected(derived.error());
    r.session.quality_state = *derived;
  }
  record_stage_ok("remote.session", requested.fps);
  {
    std::lock_guard lock(r.session.quality_mutex);
    effective = r.session.quality_state.effective;
  }
  return encode_control_reply(r.socket, ConfiguredReply{id, requested, effective});
}

// Barriers, configurations and privacy requests: each in the shared id order, then answered.
Result<void> serve_sequenced(Receiver& r, std::uint64_t id, const ControlMessage& message) {
  Result<void> served = std::visit(
      [&](const auto& m) -> Result<void> {
        using Kind = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<Kind, ControlBarrier>) {
          if (!request_id_in_order(r.last_request_id, id)) {
            return error_from_static(barrier_out_of_order_sentence);
          }
          return encode_control_reply(r.socket, BarrierReply{id});
        } else if constexpr (std::is_same_v<Kind, ControlConfigure>) {
          if (!request_id_in_order(r.last_request_id, id)) {
            return error_from_static(configure_out_of_order_sentence);
          }
          return serve_configure(r, id, m.settings);
        } else if constexpr (std::is_same_v<Kind, ControlPrivacy>) {
          if (!request_id_in_order(r.last_request_id, id)) {
            return error_from_static(privacy_out_of_order_sentence);
          }
          auto error = apply_local_privacy(r.session, m.enabled);
          return encode_control_reply(
              r.socket, PrivacyReply{id, m.enabled, r.session.privacy_enabled.load(), error});
        } else {
          return {};  // input is served apart
        }
      },
      message);
  if (served) r.last_request_id = id;
  return served;
}

Result<void> dispatch(Receiver& r, const ControlRequest& request) {
  if (const auto* input = std::get_if<ControlInput>(&request.message)) {
    return serve_input(r, request, input->event);
  }
  return serve_sequenced(r, request.id, request.message);
}

Result<void> serve_requests(Receiver& r) {
  base::Clock& clock = remote_clock();
  for (;;) {
    auto frame = decode_control_request(r.socket);
    if (!frame) return std::unexpected(frame.error());
    const base::MonoTime now = clock.now();
    if (!r.rate.admit(now)) {
      record_stage_error(control_receive_stage, "remote_protocol");
      return error_from_static(control_rate_exceeded_sentence);
    }
    if (*frame) {
      if (auto served = dispatch(r, **frame); !served) return served;
    }
    if (clock.now() - r.last_status >= std::chrono::seconds(1)) {
      if (auto sent = encode_control_reply(r.socket, control_status_reply(r.session)); !sent) {
        return sent;
      }
      r.last_status = clock.now();
    }
    if (!r.session.is_active()) return {};
  }
}

}  // namespace

Result<void> serve_control_channel(RemoteSession& session, const platform::TcpListener& listener) {
  auto socket = accept_channel(session, listener, ChannelKind::control);
  if (!socket) return std::unexpected(socket.error());
  mark_channel_ready(session, false);
  const base::MonoTime ready_at = remote_clock().now();
  Receiver receiver{session, *socket, ControlRateWindow(ready_at),
                    ready_at - std::chrono::seconds(2)};
  if (!session.is_active()) return {};
  return serve_requests(receiver);
}

void control_receiver_thread(std::shared_ptr<RemoteSession> session,
                             platform::TcpListener listener) {
  if (auto served = serve_control_channel(*session, listener); !served) {
    fail_remote_session(*session, served.error().sentence());
  }
  {
    std::lock_guard action(session->action_lock);
    release_held_input();
  }
  session.reset();
  listener.close();
}

}  // namespace kivo::remote

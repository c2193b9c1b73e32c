/*
 * Command rows for remote sharing, the remote-desktop stream and the viewer window. Each row reads
 * its arguments from the CommandCall, dereferences the states the call carries and passes on the
 * shell's remote-desktop hooks. It wraps the result with reply_of, or with bytes_of for frames.
 * Transfer rows receive a sharing guard as a callable, which checks authorisation when the
 * transfer function invokes it. nlohmann's at and get throw when an argument is missing or has
 * another JSON type.
 */
#include "app/command_rows.h"

#include "app/dispatcher.h"
#include "app/session_services.h"
#include "app/shell.h"
#include "commands/remote_commands.h"
#include "commands/transfer_commands.h"
#include "commands/viewer_window_close.h"
#include "commands/viewer_window_open.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "remote/input_event_json.h"
#include "remote/remote_lifecycle.h"
#include "remote/stream_settings.h"
#include "remote/viewer_session.h"

namespace kivo::app::rows {
namespace {

// The guard of the commands that start a transfer, as this call meets it.
transfer::SharingGuard sharing_guard(const CommandCall& call) {
  // The guard captures the call by reference, so it is valid only while the call lives. Each time
  // it is invoked, it checks require_sharing_authorization again for this window, sign-in, viewer,
  // hooks and pairing state.
  return [&call] {
    return pairing::require_sharing_authorization(window_label(call), *call.auth, *call.viewer,
                                                  remote_desktop_of(*call.shell), *call.pairing);
  };
}

// The viewer's start-up watchdog runs as a task of its own on the shell's runtime.
remote::TaskSpawner runtime_spawner(const CommandCall& call) {
  // The runtime is captured by reference. The stop token is taken when spawn is called, so the
  // runtime's shutdown reaches the watchdog body through it.
  return [&runtime = call.shell->runtime](std::move_only_function<void(std::stop_token)> body) {
    // The lambda is mutable because the move-only body is invoked through a non-const member.
    runtime.spawn([body = std::move(body), stop = runtime.stop_token()]() mutable { body(stop); });
  };
}

}  // namespace

ReplyBody clipboard_copy(CommandCall& call) {
  // "cut" must be a JSON boolean.
  return reply_of(transfer::remote_clipboard_copy(sharing_guard(call), *call.remote,
                                                  call.args.at("cut").get<bool>()));
}

ReplyBody clipboard_paste(CommandCall& call) {
  return reply_of(transfer::remote_clipboard_paste(sharing_guard(call), *call.remote));
}

ReplyBody files_drop(CommandCall& call) {
  // The drop position is read as two doubles, x and y.
  return reply_of(transfer::remote_files_drop(sharing_guard(call), *call.remote,
                                              call.args.at("x").get<double>(),
                                              call.args.at("y").get<double>()));
}

ReplyBody sharing_status(CommandCall& call) {
  // The status and cancel rows take no guard. They work from the viewer state, the window label,
  // the pairing role and the remote state.
  return reply_of(transfer::remote_sharing_status(*call.viewer, window_label(call),
                                                  call.pairing->role, *call.remote));
}

ReplyBody sharing_cancel(CommandCall& call) {
  return reply_of(transfer::remote_sharing_cancel(*call.viewer, window_label(call),
                                                  call.pairing->role, *call.remote));
}

ReplyBody start_remote(CommandCall& call) {
  return reply_of(remote::remote_start(window_label(call), *call.pairing, *call.auth, *call.viewer,
                                       *call.remote));
}

ReplyBody remote_stop(CommandCall& call) {
  // Stopping uses only the hooks. With no lifecycle on the shell, these are empty hooks.
  return reply_of(remote::remote_stop(remote_desktop_of(*call.shell)));
}

// The status is returned as a ReplyBody directly, without reply_of.
ReplyBody remote_status(CommandCall& call) { return remote::remote_status(*call.remote); }

ReplyBody remote_frame(CommandCall& call) {
  // A frame is sent as bytes rather than JSON.
  return bytes_of(remote::remote_frame(window_label(call), *call.pairing, *call.viewer,
                                       *call.remote, remote_desktop_of(*call.shell)));
}

// An argument the host reads further than its JSON type: its standard refusal when it does not
// hold the record the command needs.
ReplyBody remote_input(CommandCall& call) {
  // An event that read_input_event does not accept is answered with the argument sentence for this
  // command and "event", and remote_input never runs.
  const auto event = remote::read_input_event(call.args.at("event"));
  if (!event) return Error(argument_error_sentence(call.command, "event"));
  return reply_of(remote::remote_input(window_label(call), *call.pairing, *call.viewer,
                                       *call.remote, remote_desktop_of(*call.shell), *event));
}

ReplyBody remote_configure(CommandCall& call) {
  // Settings that are not accepted are refused in the same way before remote_configure runs,
  // naming "settings".
  const auto settings = remote::read_stream_settings(call.args.at("settings"));
  if (!settings) return Error(argument_error_sentence(call.command, "settings"));
  return reply_of(remote::remote_configure(window_label(call), *call.pairing, *call.viewer,
                                           *call.remote, remote_desktop_of(*call.shell),
                                           *settings));
}

ReplyBody remote_privacy(CommandCall& call) {
  // "enabled" must be a JSON boolean.
  return reply_of(remote::remote_set_privacy(window_label(call), *call.pairing, *call.viewer,
                                             *call.remote, remote_desktop_of(*call.shell),
                                             call.args.at("enabled").get<bool>()));
}

ReplyBody open_viewer(CommandCall& call) {
  // The viewer state is passed as the call holds it, not dereferenced. The spawner puts the
  // viewer's start-up watchdog on the shell's runtime.
  return reply_of(remote::open_remote_window(*call.app, call.window, *call.pairing, *call.auth,
                                             call.viewer, remote_desktop_of(*call.shell),
                                             runtime_spawner(call)));
}

ReplyBody viewer_context(CommandCall& call) {
  // The viewer-window rows act on call.window rather than a window label.
  return reply_of(remote::get_remote_context(call.window, *call.pairing, *call.viewer));
}

ReplyBody viewer_fullscreen(CommandCall& call) {
  return reply_of(remote::remote_window_fullscreen(call.window, *call.pairing, *call.viewer,
                                                   call.args.at("enabled").get<bool>()));
}

ReplyBody viewer_minimize(CommandCall& call) {
  return reply_of(remote::remote_window_minimize(call.window, *call.pairing, *call.viewer));
}

ReplyBody viewer_close(CommandCall& call) {
  // Closing also takes the app and the hooks, unlike fullscreen and minimize.
  return reply_of(remote::remote_window_close(*call.app, call.window, *call.pairing, *call.viewer,
                                              remote_desktop_of(*call.shell)));
}

}  // namespace kivo::app::rows

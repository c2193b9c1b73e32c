/*
 * Serves a remote session's data channel: run_sharing_listener accepts connections while the
 * session is active, and serve_connection checks the peer, authenticates the channel, claims the
 * session's TransferState and serves one request. A copy request presses Ctrl with C or X, waits
 * for the clipboard sequence number to move, then sends the copied files or text. A text or files
 * request receives the body, puts it on the clipboard or on disk, and presses Ctrl+V, clicking a
 * target point first when one is given. Each outcome is journaled before finish_transfer ends the
 * operation, and the text helpers outside the anonymous namespace carry the body exchange of
 * ready, raw bytes and done.
 */
#include "transfer/data_worker.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <variant>

#include "base/text.h"
#include "core/journal.h"
#include "remote/channel_handshake.h"
#include "remote/channel_socket.h"
#include "remote/input_injection.h"
#include "remote/input_validation.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"
#include "transfer/file_sharing.h"
#include "transfer/session_transfer.h"
#include "transfer/sharing_clipboard.h"
#include "transfer/transfer_state.h"

namespace kivo::transfer {
namespace {

using namespace std::chrono_literals;

constexpr auto copy_wait = 2s;
// Polling every 25 ms for up to 2 s gives about 80 checks before the nothing-copied sentence.
constexpr auto copy_poll = 25ms;

constexpr std::string_view copied_sentence = "Copiado para o Técnico.";
constexpr std::string_view files_received_sentence =
    "Arquivos recebidos em Downloads/Vimbo; colagem solicitada.";
constexpr std::string_view nothing_copied_sentence =
    "Selecione um texto ou arquivo no Cliente e tente copiar novamente.";
constexpr std::string_view nothing_compatible_sentence =
    "A área de transferência não contém texto ou arquivos compatíveis.";
constexpr std::string_view bad_target_sentence = "Destino na tela inválido.";

// A view over the text's own bytes, so it must not outlive the text.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Injects the events in order; the first refusal ends the sequence.
Result<void> inject_all(std::initializer_list<remote::InputEvent> events,
                        const remote::CaptureLayout& layout) {
  for (const remote::InputEvent& event : events) {
    // The refusal is returned as it is; events already injected are not undone, which is why
    // press_clipboard_keys calls release_held_input after the sequence.
    if (auto injected = remote::inject_input_event(event, layout); !injected) return injected;
  }
  return {};
}

// The clipboard has changed since before, the session ended or was cancelled, or 2 s passed.
Result<void> wait_for_copy(const remote::RemoteSession& session, std::uint32_t before) {
  base::Clock& clock = remote::remote_clock();
  const base::MonoTime deadline = clock.now() + copy_wait;
  for (;;) {
    // Cancellation is checked before the sequence number, so a cancel wins even when the copy has
    // already landed.
    if (auto going = check_transfer_cancelled(session); !going) return going;
    if (sharing_clipboard().sequence_number() != before) return {};
    // The deadline is checked after the sequence number, so a change seen on the last poll still
    // counts.
    if (clock.now() >= deadline) return error_from_static(nothing_copied_sentence);
    clock.sleep_for(copy_poll);
  }
}

Result<std::string> send_copied_files(remote::RemoteSession& session,
                                      const platform::TcpSocket& socket,
                                      std::span<const std::filesystem::path> paths) {
  auto sent = send_files(session, socket, paths, [&socket](std::vector<FileMeta> items) {
    // The callback sends the names and sizes as a FilesReply frame; send_files decides when it is
    // called relative to the file bodies.
    return write_reply_frame(socket, FilesReply{std::move(items)});
  });
  if (!sent) return std::unexpected(sent.error());
  return std::string(copied_sentence);
}

Result<std::string> serve_files(remote::RemoteSession& session, const platform::TcpSocket& socket,
                                const FilesRequest& request) {
  auto received = receive_files(session, socket, request.items);
  if (!received) return std::unexpected(std::move(received.error()));
  // On the clipboard: from here on the files stay, whatever happens.
  received->commit();
  // With a target, the paste is preceded by a click there; a failed key press returns its error
  // while the committed files stay.
  if (auto pressed = press_clipboard_keys(session, "KeyV", request.target); !pressed) {
    return std::unexpected(pressed.error());
  }
  if (auto done = write_reply_frame(socket, DoneReply{}); !done) {
    return std::unexpected(done.error());
  }
  return std::string(files_received_sentence);
}

Result<std::string> send_copied_text(remote::RemoteSession& session,
                                     const platform::TcpSocket& socket) {
  auto text = sharing_clipboard().read_text();
  if (!text) return std::unexpected(std::move(text.error()));
  // Nothing at all, as opposed to an empty string, gives the nothing-compatible sentence; an empty
  // string goes out as a zero-byte text.
  if (!*text) return error_from_static(nothing_compatible_sentence);
  const std::string& body = **text;
  if (auto sized = check_text_size(body.size()); !sized) return std::unexpected(sized.error());
  set_transfer_totals(session.transfer, 0, body.size());
  // The size is announced first; send_text_body then waits for ready before writing the body.
  if (auto sent = write_reply_frame(socket, TextReply{body.size()}); !sent) {
    return std::unexpected(sent.error());
  }
  if (auto sent = send_text_body(session, socket, body); !sent) {
    return std::unexpected(sent.error());
  }
  return std::string(copied_sentence);
}

Result<std::string> serve_copy(remote::RemoteSession& session, const platform::TcpSocket& socket,
                               const CopyRequest& request) {
  // Read before the key press, so any change after this point ends the wait in wait_for_copy,
  // whatever caused it.
  const std::uint32_t before = sharing_clipboard().sequence_number();
  if (auto pressed = press_clipboard_keys(session, request.cut ? "KeyX" : "KeyC", std::nullopt);
      !pressed) {
    return std::unexpected(pressed.error());
  }
  if (auto copied = wait_for_copy(session, before); !copied) {
    return std::unexpected(copied.error());
  }
  auto files = sharing_clipboard().read_files();
  if (!files) return std::unexpected(std::move(files.error()));
  // Files take precedence: text is sent only when the clipboard holds no file list.
  if (!files->empty()) return send_copied_files(session, socket, *files);
  return send_copied_text(session, socket);
}

Result<std::string> serve_text(remote::RemoteSession& session, const platform::TcpSocket& socket,
                               const TextRequest& request) {
  auto text = receive_announced_text(session, socket, request.bytes);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = sharing_clipboard().write_text(*text); !written) {
    return std::unexpected(written.error());
  }
  if (auto pressed = press_clipboard_keys(session, "KeyV", std::nullopt); !pressed) {
    return std::unexpected(pressed.error());
  }
  // Counted only after the paste keys were pressed, so a failed write or paste adds no bytes.
  add_transferred_bytes(session.transfer, request.bytes);
  if (auto done = write_reply_frame(socket, DoneReply{}); !done) {
    return std::unexpected(done.error());
  }
  return std::string(text_pasted_sentence);
}

// NaN fails isfinite, and the comparisons include both ends: 0 and 1 pass, 1.0000001 fails.
bool within_image(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

Result<std::string> serve_request(remote::RemoteSession& session,
                                  const platform::TcpSocket& socket) {
  auto request = read_request_frame(socket);
  if (!request) return std::unexpected(std::move(request.error()));
  // Checked after the request frame arrives, so a cancel made while the peer was slow to send
  // still stops before any key press.
  if (auto going = check_transfer_cancelled(session); !going) {
    return std::unexpected(going.error());
  }
  if (const auto* copy = std::get_if<CopyRequest>(&*request)) {
    return serve_copy(session, socket, *copy);
  }
  if (const auto* text = std::get_if<TextRequest>(&*request)) {
    return serve_text(session, socket, *text);
  }
  // Request has three alternatives, so after copy and text this must be FilesRequest and std::get
  // cannot throw.
  const auto& files = std::get<FilesRequest>(*request);
  // A point outside 0..1 refuses the whole request before any file is received.
  if (files.target && !(within_image((*files.target)[0]) && within_image((*files.target)[1]))) {
    return error_from_static(bad_target_sentence);
  }
  return serve_files(session, socket, files);
}

// Whether the session may serve an operation: remote control is ready and the technician has
// seen the screen.
bool ready_to_serve(remote::RemoteSession& session) {
  return remote::remote_snapshot(session).control_enabled && session.frames.load() > 0;
}

// One accepted connection, from the peer check to the journal record.
void serve_connection(remote::RemoteSession& session, platform::AcceptedConnection connection) {
  const platform::TcpSocket& socket = connection.socket;
  // Only the session's own peer address is served.
  if (connection.peer != session.peer_address.value) return;  // closed without a byte
  if (!remote::configure_channel_socket(socket)) return;
  TransferState& transfer = session.transfer;
  // Cleared before attaching, so a cancel left from an earlier operation does not end this one.
  transfer.cancel_requested.store(false);
  if (!attach_transfer_socket(transfer, socket)) return;
  if (!remote::accept_channel_auth(socket, session, remote::ChannelKind::data)) {
    release_transfer_socket(transfer);
    return;
  }
  // Authenticated but not ready: the peer gets an ErrorReply rather than a silent close, and the
  // write's result is ignored because the connection ends either way.
  if (!ready_to_serve(session)) {
    (void)write_reply_frame(socket, ErrorReply{});
    release_transfer_socket(transfer);
    return;
  }
  if (!begin_transfer(transfer, "files")) {
    // Another operation still counts as working: this connection is not served, and its
    // registered handle must not keep it open.
    release_transfer_socket(transfer);
    return;
  }
  // The event starts as an error; only a request served to the end sets "ok".
  core::DiagnosticEvent event("remote.sharing", "error");
  const Result<std::string> outcome = serve_request(session, socket);
  if (outcome) {
    event.set_outcome("ok");
  } else {
    (void)write_reply_frame(socket, ErrorReply{});
    event.set_reason(transfer.cancel_requested.load() ? core::FixedText("sharing_cancelled")
                                                      : core::FixedText("sharing_failed"));
  }
  // The file count is taken from the status snapshot on success and failure alike.
  event.set_count(sharing_status_snapshot(transfer).files);
  // Journaled before the record leaves "working", so that whoever waits for the operation's end
  // finds its record written.
  core::record_diagnostic_event(event);
  finish_transfer(transfer, outcome);
}

}  // namespace

Result<void> check_text_size(std::uint64_t count) {
  // Called before any buffer of count bytes is made, in receive_text_body and
  // receive_announced_text alike.
  if (count > max_text_bytes) return error_from_static(text_size_sentence);
  return {};
}

Result<std::string> receive_text_body(const platform::TcpSocket& socket, std::uint64_t count) {
  if (auto sized = check_text_size(count); !sized) return std::unexpected(sized.error());
  // Sized only after check_text_size, so the announced count cannot ask for more than
  // max_text_bytes.
  std::string text(count, '\0');
  if (!socket.read_exact(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()),
                                                 text.size()))) {
    return error_from_static(transfer_interrupted_sentence);
  }
  // UTF-8 is checked before NUL, so a body with both faults gets the invalid-text sentence.
  if (!base::is_valid_utf8(text)) return error_from_static(invalid_text_sentence);
  if (text.find('\0') != std::string::npos) return error_from_static(text_nul_sentence);
  return text;
}

Result<void> send_text_body(remote::RemoteSession& session, const platform::TcpSocket& socket,
                            std::string_view text) {
  // Mirrors receive_announced_text: the receiver writes ready, the sender writes the raw body, and
  // the receiver answers done.
  if (auto ready = expect_reply_ready(socket); !ready) return ready;
  if (auto going = check_transfer_cancelled(session); !going) return going;
  // The body goes unframed; the reader knows its length from the TextRequest or TextReply sent
  // before.
  if (!socket.write_all(bytes_of(text))) return error_from_static(transfer_interrupted_sentence);
  add_transferred_bytes(session.transfer, text.size());
  return expect_reply_done(socket);
}

Result<std::string> receive_announced_text(remote::RemoteSession& session,
                                           const platform::TcpSocket& socket,
                                           std::uint64_t count) {
  if (auto sized = check_text_size(count); !sized) return std::unexpected(sized.error());
  set_transfer_totals(session.transfer, 0, count);
  // This ready lets the sender start the raw body; the totals are set before it, while no byte has
  // arrived.
  if (auto ready = write_reply_frame(socket, ReadyReply{}); !ready) {
    return std::unexpected(ready.error());
  }
  auto text = receive_text_body(socket, count);
  if (!text) return text;
  // Checked after the body is read, so a cancelled transfer still drains its bytes from the stream
  // but never reaches the clipboard.
  if (auto going = check_transfer_cancelled(session); !going) {
    return std::unexpected(going.error());
  }
  return text;
}

Result<void> press_clipboard_keys(remote::RemoteSession& session, std::string_view key,
                                  std::optional<DropTarget> target) {
  // Held for the whole sequence, so no other holder of session.action_lock runs between these
  // injected events.
  std::lock_guard action(session.action_lock);
  if (auto going = check_transfer_cancelled(session); !going) return going;
  std::optional<remote::CaptureLayout> layout;
  {
    std::lock_guard lock(session.capture_layout_mutex);
    // Copied under its mutex and used unlocked afterwards, so a layout change during injection
    // does not affect this sequence.
    layout = session.capture_layout;
  }
  // Without a captured layout there is no mapping for the click or the keys.
  if (!layout) return error_from_static(no_frame_sentence);
  // Called before and after the injection, so input held from earlier does not combine with these
  // keys, and a refusal partway through is followed by the same call.
  remote::release_held_input();
  Result<void> pressed;
  // The target is in image fractions: (0.5, 0.5) moves to the middle of the captured image, then a
  // left press and release click there.
  if (target) {
    const remote::InputMove move{(*target)[0], (*target)[1]};
    pressed = remote::validate_input_event(move);
    if (pressed) {
      pressed = inject_all(
          {move, remote::InputButton{"left", true}, remote::InputButton{"left", false}}, *layout);
    }
  }
  if (pressed) {
    const std::string code(key);
    pressed = inject_all({remote::InputKey{"ControlLeft", true}, remote::InputKey{code, true},
                          remote::InputKey{code, false}, remote::InputKey{"ControlLeft", false}},
                         *layout);
  }
  remote::release_held_input();
  return pressed;
}

void run_sharing_listener(std::shared_ptr<remote::RemoteSession> session,
                          platform::TcpListener listener) {
  base::Clock& clock = remote::remote_clock();
  while (session->is_active()) {
    // An error ends the loop, an empty value means no connection is pending, and a connection is
    // served on this thread, so a second one waits until the first is finished.
    auto accepted = listener.accept();
    if (!accepted) break;
    if (!*accepted) {
      clock.sleep_for(remote::accept_poll);
      continue;
    }
    serve_connection(*session, std::move(**accepted));
  }
  // Closed once the session stops being active or accept fails.
  listener.close();
}

}  // namespace kivo::transfer

/*
 * Runs the technician's copy, paste and file-drop operations over a fresh data channel.
 * start_sharing claims the session's transfer record and hands the operation to a detached worker
 * thread. run_sharing_worker passes the control barrier, connects and authenticates the data
 * socket, and dispatches the operation. It then journals a diagnostic event and finishes the
 * transfer record. Lookups of the current session hold the state's slot mutex, and the transfer's
 * cancel flag is polled while connecting and read before the operation starts. store_dropped_paths
 * keeps a drop's paths until start_files_drop takes them once.
 */
#include "transfer/sharing_operations.h"

#include <mutex>
#include <thread>
#include <utility>

#include "core/journal.h"
#include "remote/channel_handshake.h"
#include "remote/channel_kind.h"
#include "remote/channel_socket.h"
#include "remote/control_requests.h"
#include "remote/input_validation.h"
#include "remote/remote_session.h"
#include "remote/remote_state.h"
#include "remote/session_clock.h"
#include "transfer/data_messages.h"
#include "transfer/data_worker.h"
#include "transfer/file_sharing.h"
#include "transfer/session_transfer.h"
#include "transfer/sharing_clipboard.h"

namespace kivo::transfer {
namespace {

constexpr std::string_view text_copied_sentence = "Texto copiado. Use Ctrl+V no seu computador.";
constexpr std::string_view files_copied_sentence =
    "Arquivos copiados. Use Ctrl+V no seu computador.";
constexpr std::string_view files_sent_sentence =
    "Arquivos enviados para Downloads/Vimbo; colagem solicitada.";
constexpr std::string_view copy_refused_sentence =
    "Não foi possível copiar. Selecione um texto ou arquivo no Cliente.";
constexpr std::string_view nothing_to_paste_sentence =
    "Copie texto ou arquivos no seu computador antes de colar.";

std::string_view operation_word(const SharingOperation& operation) {
  // The variant's index 0, 1 and 2 map to these words in order, so the variant's alternatives must
  // keep the same order.
  constexpr std::string_view words[] = {"copy", "paste", "files"};
  return words[operation.index()];
}

Result<std::string> send_local_files(remote::RemoteSession& session,
                                     const platform::TcpSocket& socket,
                                     std::span<const std::filesystem::path> paths,
                                     std::optional<DropTarget> target) {
  // The announce sends a FilesRequest carrying the metadata and the optional drop target: a paste
  // passes none, and a drop passes its coordinates.
  auto sent = send_files(session, socket, paths, [&](std::vector<FileMeta> items) {
    return write_request_frame(socket, FilesRequest{std::move(items), target});
  });
  if (!sent) return std::unexpected(sent.error());
  return std::string(files_sent_sentence);
}

Result<std::string> receive_copied_files(remote::RemoteSession& session,
                                         const platform::TcpSocket& socket,
                                         const std::vector<FileMeta>& items) {
  auto received = receive_files(session, socket, items);
  if (!received) return std::unexpected(std::move(received.error()));
  // On the clipboard: from here on the files stay, whatever happens.
  received->commit();
  // If writing done fails after the commit, the error is returned but the files stay.
  if (auto done = write_reply_frame(socket, DoneReply{}); !done) {
    return std::unexpected(done.error());
  }
  return std::string(files_copied_sentence);
}

Result<std::string> receive_copied_text(remote::RemoteSession& session,
                                        const platform::TcpSocket& socket, std::uint64_t bytes) {
  auto text = receive_announced_text(session, socket, bytes);
  if (!text) return std::unexpected(std::move(text.error()));
  // The text goes to the clipboard before progress is counted and done is sent; any failure
  // returns without sending done.
  if (auto written = sharing_clipboard().write_text(*text); !written) {
    return std::unexpected(written.error());
  }
  add_transferred_bytes(session.transfer, bytes);
  if (auto done = write_reply_frame(socket, DoneReply{}); !done) {
    return std::unexpected(done.error());
  }
  return std::string(text_copied_sentence);
}

Result<std::string> perform_copy(remote::RemoteSession& session,
                                 const platform::TcpSocket& socket, bool cut) {
  if (auto sent = write_request_frame(socket, CopyRequest{cut}); !sent) {
    return std::unexpected(sent.error());
  }
  // The reply selects the path: TextReply leads to a text receive, FilesReply to a files receive,
  // and any other reply to the refusal sentence.
  auto reply = read_reply_frame(socket);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (const auto* text = std::get_if<TextReply>(&*reply)) {
    return receive_copied_text(session, socket, text->bytes);
  }
  if (const auto* files = std::get_if<FilesReply>(&*reply)) {
    return receive_copied_files(session, socket, files->items);
  }
  return error_from_static(copy_refused_sentence);
}

Result<std::string> perform_paste(remote::RemoteSession& session,
                                  const platform::TcpSocket& socket) {
  const SharingClipboard& clipboard = sharing_clipboard();
  auto files = clipboard.read_files();
  if (!files) return std::unexpected(std::move(files.error()));
  // Files take precedence: a non-empty file list is sent even when the clipboard also holds text.
  if (!files->empty()) return send_local_files(session, socket, *files, std::nullopt);
  auto text = clipboard.read_text();
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return error_from_static(nothing_to_paste_sentence);
  const std::string& body = **text;
  // The size is checked before any frame is written; the totals then record 0 files and the text's
  // byte count.
  if (auto sized = check_text_size(body.size()); !sized) return std::unexpected(sized.error());
  set_transfer_totals(session.transfer, 0, body.size());
  if (auto sent = write_request_frame(socket, TextRequest{body.size()}); !sent) {
    return std::unexpected(sent.error());
  }
  if (auto sent = send_text_body(session, socket, body); !sent) {
    return std::unexpected(sent.error());
  }
  return std::string(text_pasted_sentence);
}

Result<std::string> perform_sharing_operation(remote::RemoteSession& session,
                                              const platform::TcpSocket& socket,
                                              const SharingOperation& operation) {
  // Cancellation is checked once, before any frame is exchanged.
  if (auto going = check_transfer_cancelled(session); !going) {
    return std::unexpected(going.error());
  }
  if (const auto* copy = std::get_if<CopyOperation>(&operation)) {
    return perform_copy(session, socket, copy->cut);
  }
  if (std::holds_alternative<PasteOperation>(operation)) return perform_paste(session, socket);
  const auto& files = std::get<FilesOperation>(operation);
  // The drop target carries the coordinates that start_files_drop validated.
  return send_local_files(session, socket, files.paths, DropTarget{files.x, files.y});
}

// The reason of a failed operation's record.
core::FixedText failure_reason(const remote::RemoteSession& session) {
  // The cancel flag is read when the record is made, so a failure after a cancel is reported as
  // cancelled.
  return session.transfer.cancel_requested.load() ? core::FixedText("sharing_cancelled")
                                                  : core::FixedText("sharing_failed");
}

void run_sharing_worker(const std::shared_ptr<remote::RemoteSession>& session,
                        const SharingOperation& operation) {
  // The event starts as an error, and only a successful outcome marks it ok.
  core::DiagnosticEvent event("remote.sharing", "error");
  const Result<std::string> outcome = [&]() -> Result<std::string> {
    // The control barrier must succeed before the data channel is opened.
    if (auto ordered = remote::sync_control_barrier(*session); !ordered) {
      return std::unexpected(ordered.error());
    }
    auto socket = connect_data_channel(*session);
    if (!socket) return std::unexpected(std::move(socket.error()));
    return perform_sharing_operation(*session, *socket, operation);
  }();
  if (outcome) {
    event.set_outcome("ok");
  } else {
    event.set_reason(failure_reason(*session));
  }
  // The count is the transfer snapshot's files figure, whatever the outcome.
  event.set_count(sharing_status_snapshot(session->transfer).files);
  // Journaled before the record leaves "working", so that whoever waits for the operation's end
  // (the session's settling) finds its record written.
  core::record_diagnostic_event(event);
  finish_transfer(session->transfer, outcome);
}

// Waits for the data channel's connection in slices, as long as the session is active and the
// transfer not cancelled, at most 25 s: the connected socket, or the failure's sentence.
Result<platform::TcpSocket> connect_data_socket(remote::RemoteSession& session) {
  // The deadline is the remote clock's now plus connect_deadline; the predicate is re-evaluated
  // during the attempt.
  const base::MonoTime deadline = remote::remote_clock().now() + remote::connect_deadline;
  auto attempt = remote::connect_attempt(session, remote::data_port, deadline, [&session] {
    return session.is_active() && !session.transfer.cancel_requested.load();
  });
  // An error from the attempt means the predicate turned false, which is reported as cancelled; an
  // empty result means no connection before the deadline.
  if (!attempt) return error_from_static(transfer_cancelled_sentence);
  if (!*attempt) return error_from_static(data_channel_sentence);
  return std::move(**attempt);
}

}  // namespace

SharingStatus sharing_status(remote::RemoteState& state) {
  // The slot mutex is held while the session pointer is read and snapshotted; with no session the
  // status is the default one.
  std::lock_guard slot(state.slot_mutex);
  if (!state.session) return SharingStatus{};
  return sharing_status_snapshot(state.session->transfer);
}

SharingStatus cancel_sharing(remote::RemoteState& state) {
  {
    std::lock_guard slot(state.slot_mutex);
    // The lock is released before sharing_status takes it again for the snapshot.
    if (state.session) cancel_transfer(state.session->transfer);
  }
  return sharing_status(state);
}

Result<std::shared_ptr<remote::RemoteSession>> technician_sharing_session(
    remote::RemoteState& state) {
  std::lock_guard slot(state.slot_mutex);
  const auto& session = state.session;
  // Refused with no session, an inactive one, a role other than technician, or control disabled;
  // the shared_ptr copy returned under the lock keeps the session alive afterwards.
  if (!session || !session->is_active() || session->role != "technician" ||
      !remote::remote_snapshot(*session).control_enabled) {
    return error_from_static(client_not_ready_sentence);
  }
  return session;
}

Result<void> store_dropped_paths(remote::RemoteState& state,
                                 std::vector<std::filesystem::path> paths) {
  auto session = technician_sharing_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  // An empty list or one longer than max_dropped_paths is refused; the stored drop is timestamped
  // so that start_files_drop can expire it.
  if (paths.empty() || paths.size() > max_dropped_paths) {
    return error_from_static(drop_count_sentence);
  }
  store_pending_drop((*session)->transfer, std::move(paths), remote::remote_clock().now());
  return {};
}

Result<SharingStatus> start_sharing(const std::shared_ptr<remote::RemoteSession>& session,
                                    SharingOperation operation) {
  // The session must also have received at least one frame.
  if (session->role != "technician" || !remote::remote_snapshot(*session).control_enabled ||
      session->frames.load() == 0) {
    return error_from_static(screen_not_ready_sentence);
  }
  if (auto claimed = begin_transfer(session->transfer, operation_word(operation)); !claimed) {
    return std::unexpected(claimed.error());
  }
  // The snapshot is taken before the thread starts, so the returned status is the claimed state
  // whatever the worker does next.
  SharingStatus status = sharing_status_snapshot(session->transfer);
  auto worker = session->services->start_thread(
      [session, operation = std::move(operation)] { run_sharing_worker(session, operation); });
  if (!worker) {
    // The record is already working: without its worker it would stay so for good, holding
    // back later transfers and the session's settling.
    core::DiagnosticEvent event("remote.sharing", "error");
    event.set_reason("sharing_failed");
    event.set_count(0);
    // The failure is journaled before the record is finished, in the same order the worker uses.
    const Result<std::string> failed = error_from_static(transfer_interrupted_sentence);
    core::record_diagnostic_event(event);
    finish_transfer(session->transfer, failed);
    return std::unexpected(failed.error());
  }
  worker->detach();
  return status;
}

Result<SharingStatus> start_files_drop(remote::RemoteState& state, double x, double y) {
  // The coordinates are validated as a move event before the session is looked up.
  if (auto valid = remote::validate_input_event(remote::InputMove{x, y}); !valid) {
    return std::unexpected(valid.error());
  }
  auto session = technician_sharing_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  // Taking the drop removes it, so a second drop without a new store gets the drop-again sentence.
  auto drop = take_pending_drop((*session)->transfer);
  if (!drop) return error_from_static(drop_again_sentence);
  // Whole seconds below 10, or exactly 10 with no fraction.
  if (remote::remote_clock().now() - drop->dropped_at > drop_lifetime) {
    return error_from_static(drop_again_sentence);
  }
  return start_sharing(*session, FilesOperation{std::move(drop->paths), x, y});
}

Result<platform::TcpSocket> connect_data_channel(remote::RemoteSession& session) {
  auto socket = connect_data_socket(session);
  // Each step's failure returns its own error, and the socket is returned only after the
  // data-channel authentication succeeds.
  if (!socket) return socket;
  if (auto configured = remote::configure_channel_socket(*socket); !configured) {
    return std::unexpected(configured.error());
  }
  if (auto attached = attach_transfer_socket(session.transfer, *socket); !attached) {
    return std::unexpected(attached.error());
  }
  if (auto authenticated =
          remote::authenticate_channel(*socket, session, remote::ChannelKind::data);
      !authenticated) {
    return std::unexpected(authenticated.error());
  }
  return socket;
}

}  // namespace kivo::transfer

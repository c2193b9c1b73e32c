/*
 * Carries files over one data-channel socket in either direction. send_files opens and checks the
 * local files, records the totals on a SessionTransfer built over the session, and hands the
 * metadata to the caller's announce callback. It then waits for the peer's ready reply, streams
 * the bodies and waits for done. receive_files resolves the transfer folder and receives the
 * announced files as the desktop user, answering ready through a callback. It then rechecks
 * cancellation and puts the files on the installed sharing clipboard. The returned ReceivedFiles
 * still removes what it created unless the caller commits it.
 */
#include "transfer/file_sharing.h"

#include <utility>

#include "transfer/file_bodies.h"
#include "transfer/file_names.h"
#include "transfer/received_folder.h"
#include "transfer/session_transfer.h"
#include "transfer/sharing_clipboard.h"

namespace kivo::transfer {

Result<void> send_files(remote::RemoteSession& session, const platform::TcpSocket& socket,
                        std::span<const std::filesystem::path> paths,
                        const std::function<Result<void>(std::vector<FileMeta> items)>& announce) {
  auto files = open_local_files(paths);
  if (!files) return std::unexpected(std::move(files.error()));
  std::vector<FileMeta> items = file_metas_of(*files);
  auto total = check_file_metas(items);
  if (!total) return std::unexpected(std::move(total.error()));
  SessionTransfer operation(session);
  // Totals are set before the announce because items is moved into the callback on the next line
  // and cannot be read afterwards.
  operation.set_totals(items.size(), *total);
  if (auto announced = announce(std::move(items)); !announced) return announced;
  if (auto ready = expect_reply_ready(socket); !ready) return ready;
  if (auto streamed = stream_file_bodies(operation, socket, *files); !streamed) return streamed;
  return expect_reply_done(socket);
}

Result<ReceivedFiles> receive_files(remote::RemoteSession& session,
                                    const platform::TcpSocket& socket,
                                    std::span<const FileMeta> items) {
  auto folder = transfer_folder_path();
  if (!folder) return std::unexpected(std::move(folder.error()));
  SessionTransfer operation(session);
  // The callback writes the ReadyReply on this same socket; receive_files_as_user decides when it
  // runs.
  auto received = receive_files_as_user(operation, socket, items, *folder, [&socket] {
    return write_reply_frame(socket, ReadyReply{});
  });
  if (!received) return received;
  // Cancellation is checked again once the bodies have arrived, so a transfer cancelled during the
  // receive never reaches the clipboard; the early return destroys the uncommitted result, which
  // removes the created files.
  if (auto going = check_transfer_cancelled(session); !going) {
    return std::unexpected(going.error());
  }
  if (auto placed = sharing_clipboard().write_files(received->files()); !placed) {
    return std::unexpected(placed.error());
  }
  return received;
}

}  // namespace kivo::transfer

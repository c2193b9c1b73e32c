// Files over one data-channel connection, as both sides' operations use them: sending local
// files after announcing them, and receiving announced files as the desktop user.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/tcp.h"
#include "transfer/data_messages.h"
#include "transfer/normal_user.h"

namespace kivo::remote {
struct RemoteSession;
}

namespace kivo::transfer {

// Opens the files as the desktop user and checks their list, sets the transfer's totals,
// announces the list through announce (the "files" request or reply), then waits for "ready",
// streams the bodies and waits for "done". Every opened file is closed on every path.
Result<void> send_files(remote::RemoteSession& session, const platform::TcpSocket& socket,
                        std::span<const std::filesystem::path> paths,
                        const std::function<Result<void>(std::vector<FileMeta> items)>& announce);

// Receives the announced files into a new folder under Downloads/Vimbo as the desktop user,
// answering "ready" once they are created; then checks the cancel once more and puts the files
// on the clipboard. The files stay only once the caller commits the guard.
Result<ReceivedFiles> receive_files(remote::RemoteSession& session,
                                    const platform::TcpSocket& socket,
                                    std::span<const FileMeta> items);

}  // namespace kivo::transfer

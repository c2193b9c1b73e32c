// The viewer's five clipboard and file commands: copy or cut on the customer, paste on the
// customer, send the files dropped on the viewer to a point of the remote image, and read or
// cancel the transfer's status. The three that start a transfer first pass the caller's guard
// (the technician's sign-in, the viewer of the active session, a fresh remote authorization).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo::remote {
struct RemoteState;
struct ViewerWindowState;
}  // namespace kivo::remote

namespace kivo::transfer {

// The guard of the commands that start a transfer.
using SharingGuard = std::function<Result<void>()>;

// The status JSON right after the transfer was claimed, or the first failing step's sentence.
Result<nlohmann::ordered_json> remote_clipboard_copy(const SharingGuard& guard,
                                                     remote::RemoteState& state, bool cut);
Result<nlohmann::ordered_json> remote_clipboard_paste(const SharingGuard& guard,
                                                      remote::RemoteState& state);
Result<nlohmann::ordered_json> remote_files_drop(const SharingGuard& guard,
                                                 remote::RemoteState& state, double x, double y);
// The same for a drop that hands its paths and point at once (a native drop handler).
Result<nlohmann::ordered_json> remote_files_drop(const SharingGuard& guard,
                                                 remote::RemoteState& state,
                                                 std::vector<std::filesystem::path> paths,
                                                 double x, double y);

// The status of the active session's transfer, for its viewer window only.
Result<nlohmann::ordered_json> remote_sharing_status(remote::ViewerWindowState& viewer,
                                                     std::string_view window_label,
                                                     std::string_view edition,
                                                     remote::RemoteState& state);
// Cancels the current transfer, for the viewer window of any session; the status after it.
Result<nlohmann::ordered_json> remote_sharing_cancel(remote::ViewerWindowState& viewer,
                                                     std::string_view window_label,
                                                     std::string_view edition,
                                                     remote::RemoteState& state);

}  // namespace kivo::transfer

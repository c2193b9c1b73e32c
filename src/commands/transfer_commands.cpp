/*
 * Implements the viewer's transfer commands on the remote state. The commands that start a
 * transfer first run the guard. Copy and paste then run on the technician's sharing session, and a
 * drop starts from the state. Status and cancel check the viewer window instead of a guard, and
 * every command answers the serialized sharing status or the first failing step's sentence.
 */
#include "commands/transfer_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "remote/remote_lifecycle.h"
#include "remote/viewer_session.h"
#include "transfer/sharing_operations.h"

namespace kivo::transfer {
namespace {

// A failed start keeps its sentence; a success is serialized for the page.
Result<nlohmann::ordered_json> status_json(Result<SharingStatus> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return serialize_sharing_status(*status);
}

Result<nlohmann::ordered_json> start_on_session(const SharingGuard& guard,
                                                remote::RemoteState& state,
                                                SharingOperation operation) {
  // The guard is asked before the session is looked up, so a refused caller gets the guard's
  // sentence, not a missing-session one.
  if (auto allowed = guard(); !allowed) return std::unexpected(allowed.error());
  auto session = technician_sharing_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  return status_json(start_sharing(*session, std::move(operation)));
}

}  // namespace

Result<nlohmann::ordered_json> remote_clipboard_copy(const SharingGuard& guard,
                                                     remote::RemoteState& state, bool cut) {
  // The flag picks cut over copy within the same operation.
  return start_on_session(guard, state, CopyOperation{cut});
}

Result<nlohmann::ordered_json> remote_clipboard_paste(const SharingGuard& guard,
                                                      remote::RemoteState& state) {
  return start_on_session(guard, state, PasteOperation{});
}

Result<nlohmann::ordered_json> remote_files_drop(const SharingGuard& guard,
                                                 remote::RemoteState& state, double x, double y) {
  // The drop takes no session lookup here; start_files_drop receives the whole remote state and
  // the point.
  if (auto allowed = guard(); !allowed) return std::unexpected(allowed.error());
  return status_json(start_files_drop(state, x, y));
}

Result<nlohmann::ordered_json> remote_files_drop(const SharingGuard& guard,
                                                 remote::RemoteState& state,
                                                 std::vector<std::filesystem::path> paths,
                                                 double x, double y) {
  // The paths are stored first; the point-only drop then runs with the guard on the same state.
  if (auto stored = store_dropped_paths(state, std::move(paths)); !stored) {
    return std::unexpected(stored.error());
  }
  return remote_files_drop(guard, state, x, y);
}

Result<nlohmann::ordered_json> remote_sharing_status(remote::ViewerWindowState& viewer,
                                                     std::string_view window_label,
                                                     std::string_view edition,
                                                     remote::RemoteState& state) {
  // With no active session, nullopt is passed to the window check.
  const std::optional<std::string> active = remote::active_remote_session_id(state);
  const auto bound = active ? std::optional<std::string_view>(*active) : std::nullopt;
  // Status is answered only to the window the check accepts for the active session's id.
  if (auto own = remote::check_viewer_window(viewer, window_label, edition, bound); !own) {
    return std::unexpected(own.error());
  }
  return serialize_sharing_status(sharing_status(state));
}

Result<nlohmann::ordered_json> remote_sharing_cancel(remote::ViewerWindowState& viewer,
                                                     std::string_view window_label,
                                                     std::string_view edition,
                                                     remote::RemoteState& state) {
  // No session id is given, so the check binds cancel to no particular session.
  if (auto own = remote::check_viewer_window(viewer, window_label, edition, std::nullopt); !own) {
    return std::unexpected(own.error());
  }
  return serialize_sharing_status(cancel_sharing(state));
}

}  // namespace kivo::transfer

// What every host does with a file drag over a window: the page's own event for it (its kind and
// position, never the paths), and the route of each event, to the web-view hook and the page, or,
// for a drop on a window that has a native drop handler, to that handler alone as a DROPFILES
// block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.h"

namespace kivo::platform {

// The page's event: {"type": "enter" | "over" | "drop" | "leave", "position": {"x", "y"}}, the
// position in physical pixels of the web view and absent for leave.
inline constexpr std::string_view kFileDragEvent = "host:file-drag";

nlohmann::ordered_json file_drag_payload(const DragEvent& event);

// The DROPFILES block of the paths: a 20-byte header (the list's offset 20, the point, not in
// the non-client area, wide names), then each name in UTF-16LE with a NUL unit, and one more NUL
// unit (two NUL units when there is no name). A path that is not UTF-8 cannot be named in it and
// is left out.
std::vector<std::uint8_t> drop_files_of_paths(std::span<const std::filesystem::path> paths,
                                              PhysicalPosition point);

// Where one drag event of a window goes. UI thread.
struct FileDragRoute {
  std::function<void()> hook;                                                   // may be empty
  std::function<void(std::string_view, const nlohmann::ordered_json&)> page;    // the emit
  const NativeDropHandler* native = nullptr;                                    // may be empty
  PhysicalSize view;
};

void route_file_drag(const DragEvent& event, const FileDragRoute& route);

}  // namespace kivo::platform

/*
 * Turns a window's file-drag events into one of two outputs: the page's JSON event, or, for a drop
 * on a window with a native handler, a DROPFILES block with the drop point filled in.
 * route_file_drag picks the destination, and the other functions build what it sends.
 */
#include "platform/file_drag.h"

#include <string>

#include "platform/clipboard_blocks.h"

namespace kivo::platform {
namespace {

std::string_view kind_word(DragEventKind kind) {
  switch (kind) {
    case DragEventKind::kEnter:
      return "enter";
    case DragEventKind::kOver:
      return "over";
    case DragEventKind::kDrop:
      return "drop";
    case DragEventKind::kLeave:
      return "leave";
  }
  // This return is reached only for a value outside the four enumerators, which is reported as a
  // leave.
  return "leave";
}

}  // namespace

nlohmann::ordered_json file_drag_payload(const DragEvent& event) {
  nlohmann::ordered_json payload{{"type", kind_word(event.kind)}};
  if (event.kind != DragEventKind::kLeave) {
    payload["position"] = {{"x", event.position.x}, {"y", event.position.y}};
  }
  return payload;
}

std::vector<std::uint8_t> drop_files_of_paths(std::span<const std::filesystem::path> paths,
                                              PhysicalPosition point) {
  std::vector<std::u16string> names;
  for (const auto& path : paths) {
    // Empty paths and non-UTF-8 paths are skipped, so the block can name fewer files than were
    // dragged.
    if (path.empty()) continue;
    if (auto name = utf16_of_utf8(path.native())) names.push_back(std::move(*name));
  }
  auto block = drop_files_block(names);
  // The point, in the client area (the header's fourth u32 stays 0).
  put_u32(block, 4, static_cast<std::uint32_t>(point.x));
  // A negative coordinate is stored as its 32-bit two's-complement pattern.
  put_u32(block, 8, static_cast<std::uint32_t>(point.y));
  return block;
}

void route_file_drag(const DragEvent& event, const FileDragRoute& route) {
  // A native handler takes the drop alone, and neither the hook nor the page hears it.
  if (event.kind == DragEventKind::kDrop && route.native != nullptr && *route.native) {
    (*route.native)(NativeDrop{.files = drop_files_of_paths(event.paths, event.position),
                               .point = event.position,
                               .view = route.view});
    return;
  }
  if (route.hook) route.hook();
  if (route.page) route.page(kFileDragEvent, file_drag_payload(event));
}

}  // namespace kivo::platform

#include "platform/file_drag.h"

#include "base/text.h"
#include "base/utf16.h"

namespace kivo::platform {
namespace {

constexpr std::uint32_t kHeaderSize = 20;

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
  return "leave";
}

void append_u32(std::vector<std::uint8_t>& block, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    block.push_back(static_cast<std::uint8_t>(value >> shift));
  }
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
  std::vector<std::uint8_t> block;
  append_u32(block, kHeaderSize);
  append_u32(block, static_cast<std::uint32_t>(point.x));
  append_u32(block, static_cast<std::uint32_t>(point.y));
  append_u32(block, 0);  // the point is in the client area
  append_u32(block, 1);  // wide names
  for (const auto& path : paths) {
    const std::string& name = path.native();
    if (name.empty() || !base::is_valid_utf8(name)) continue;
    const auto units = base::utf16le_of_utf8(name);
    block.insert(block.end(), units.begin(), units.end());
    block.insert(block.end(), {0, 0});
  }
  block.insert(block.end(), {0, 0});
  return block;
}

void route_file_drag(const DragEvent& event, const FileDragRoute& route) {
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

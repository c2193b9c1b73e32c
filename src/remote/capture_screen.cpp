/*
 * Takes one picture of the desktop for a remote frame and reports the display's changes.
 * capture_screen checks the interactive desktop, the capture facility and the DPI guard, derives
 * the layout and grabs the virtual screen. It then hands the grab to take_pixels, which either
 * keeps the grab's own pixels or fills frame.rgb; the cursor is drawn afterwards into whichever
 * pixels the frame points at. The desktop check and the layout are taken again at the end, so a
 * frame is returned only when both still hold as they did before the grab.
 */
#include "remote/capture_screen.h"

#include <new>
#include <utility>

#include "platform/platform.h"
#include "platform/screen_capture.h"
#include "remote/capture_cursor.h"
#include "remote/capture_dpi.h"
#include "remote/capture_gate.h"
#include "remote/capture_geometry.h"
#include "remote/capture_pixels.h"

namespace kivo::remote {
namespace {

// copy_failed, and any value not listed, falls through to the general sentence that asks for an
// unlocked screen.
std::string_view grab_fault_text(platform::GrabFault fault) {
  switch (fault) {
    case platform::GrabFault::display_unavailable:
      return "O Windows não disponibilizou a tela para captura.";
    case platform::GrabFault::no_frame_memory:
      return "Não foi possível reservar o quadro de captura.";
    case platform::GrabFault::copy_failed:
      break;
  }
  return "A captura da área de trabalho falhou. Confirme a tela desbloqueada e tente novamente.";
}

// capture_screen refuses a grab whose size differs from the layout's virtual screen, or one that
// pixel_view_is_readable rejects, before take_pixels reads any of it.
bool view_matches(const platform::PixelView& view, const CaptureLayout& layout) {
  return view.width == layout.virtual_width && view.height == layout.virtual_height &&
         pixel_view_is_readable(view);
}

// The grab's pixels into the frame: kept as they are when the frame has the desktop's size and
// the encoder reads their layout, else converted or scaled down into packed RGB.
Result<void> take_pixels(std::unique_ptr<platform::ScreenGrab> grab, CapturedFrame& frame) {
  const platform::PixelView view = grab->pixels();
  const CaptureLayout& layout = frame.layout;
  const bool full_size =
      layout.frame_width == layout.virtual_width && layout.frame_height == layout.virtual_height;
  // When this branch is taken, frame.pixels points into the grab's memory, so the grab itself is
  // moved into frame.grab to stay alive with the frame.
  if (const auto order = direct_pixel_order(view.format); full_size && order) {
    // The byte count leaves out the last row's padding: for 1920 × 1080 with a stride of 7696 it
    // is 7696 × 1079 + 1920 × 4 = 8,311,664.
    frame.pixels = FramePixels{view.data,   view.width,
                               view.height, view.stride,
                               view.stride * (view.height - 1) + std::size_t{view.width} * 4,
                               *order};
    frame.grab = std::move(grab);
    return {};
  }
  try {
    // Zero-filled, three bytes a frame pixel; an allocation failure becomes a sentence rather than
    // an exception.
    frame.rgb.assign(std::size_t{layout.frame_width} * layout.frame_height * 3, 0);
  } catch (const std::bad_alloc&) {
    return error_from_static("Memória insuficiente para converter a captura.");
  }
  // Same size means a straight conversion; a smaller frame goes through the area-averaging scale,
  // whose only failure is memory.
  if (full_size) {
    convert_to_rgb(view, frame.rgb.data());
  } else if (auto scaled =
                 scale_to_rgb(view, layout.frame_width, layout.frame_height, frame.rgb.data());
             !scaled) {
    return std::unexpected(scaled.error());
  }
  frame.pixels = FramePixels::packed_rgb(frame.rgb.data(), frame.rgb.size(), layout.frame_width,
                                         layout.frame_height);
  return {};
}

}  // namespace

Result<CapturedFrame> capture_screen(std::uint32_t box_width, std::uint32_t box_height) {
  auto desktop = check_interactive_desktop();
  if (!desktop) {
    return std::unexpected(desktop.error());
  }
  platform::ScreenCapture* capture = platform::current().screen_capture;
  if (capture == nullptr) {
    return error_from_static(grab_fault_text(platform::GrabFault::display_unavailable));
  }
  // Held until capture_screen returns; a guard that was not entered refuses the capture before any
  // geometry is taken.
  const CaptureDpi dpi;
  if (!dpi.entered()) {
    return error_from_static(capture_dpi_refused);
  }
  auto layout = capture_geometry(box_width, box_height);
  if (!layout) {
    return std::unexpected(layout.error());
  }
  CapturedFrame frame;
  frame.layout = *layout;
  {
    auto grab = capture->grab(platform::VirtualScreen{
        layout->origin_x, layout->origin_y, static_cast<std::int32_t>(layout->virtual_width),
        static_cast<std::int32_t>(layout->virtual_height)});
    if (!grab) {
      return error_from_static(grab_fault_text(grab.error()));
    }
    if (!view_matches((*grab)->pixels(), *layout)) {
      return error_from_static("O Windows não retornou um quadro completo da tela.");
    }
    if (auto taken = take_pixels(std::move(*grab), frame); !taken) {
      return std::unexpected(taken.error());
    }
  }
  // Drawn after take_pixels, so the cursor lands in the grab's own pixels or in frame.rgb,
  // whichever frame.pixels names.
  draw_cursor(frame.layout, frame.pixels);

  // The desktop may have been locked, or the monitors rearranged, while the picture was taken.
  if (auto again = check_interactive_desktop(); !again) {
    return std::unexpected(again.error());
  }
  auto now = capture_geometry(box_width, box_height);
  if (!now) {
    return std::unexpected(now.error());
  }
  // Any difference from the layout the picture was taken with discards the picture, since the
  // frame's coordinates would no longer match the monitors.
  if (*now != frame.layout) {
    return error_from_static(
        "A disposição dos monitores mudou durante a captura. Atualize a tela remota.");
  }
  return frame;
}

platform::ScreenChanges take_screen_changes() {
  platform::ScreenCapture* capture = platform::current().screen_capture;
  // With no capture facility, a default-constructed ScreenChanges is returned.
  return capture != nullptr ? capture->take_changes() : platform::ScreenChanges{};
}

bool wait_for_screen_changes(std::chrono::milliseconds timeout) {
  platform::ScreenCapture* capture = platform::current().screen_capture;
  // Returning true at once without a facility lets a waiting caller go on to capture_screen, which
  // then fails with its display_unavailable sentence.
  return capture == nullptr || capture->wait_for_changes(timeout);
}

}  // namespace kivo::remote

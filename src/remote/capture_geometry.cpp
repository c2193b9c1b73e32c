/*
 * Builds the capture layout from the platform's virtual screen. It requires a screen of positive
 * size, fits it into the box with fit_capture_size, then rechecks the whole layout, so a refusal
 * comes from one of three steps in that order.
 */
#include "remote/capture_geometry.h"

#include "platform/platform.h"
#include "platform/screen_capture.h"

namespace kivo::remote {

Result<CaptureLayout> capture_geometry(std::uint32_t box_width, std::uint32_t box_height) {
  platform::ScreenCapture* capture = platform::current().screen_capture;
  auto screen = capture != nullptr ? capture->virtual_screen() : std::nullopt;
  if (!screen || screen->width <= 0 || screen->height <= 0) {
    return error_from_static("O Windows não retornou uma área de trabalho capturável.");
  }
  // The check above makes both sides positive, so the casts keep their values.
  const auto virtual_width = static_cast<std::uint32_t>(screen->width);
  const auto virtual_height = static_cast<std::uint32_t>(screen->height);
  auto frame = fit_capture_size(virtual_width, virtual_height, box_width, box_height);
  if (!frame) {
    return std::unexpected(frame.error());
  }
  const CaptureLayout layout{screen->x,      screen->y,     virtual_width,
                             virtual_height, frame->width, frame->height};
  if (!capture_layout_is_valid(layout)) {
    return error_from_static("A disposição dos monitores excedeu o limite de captura.");
  }
  return layout;
}

}  // namespace kivo::remote

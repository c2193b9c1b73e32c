/*
 * Decides whether start-up goes on elevated, ends after starting an elevated copy, or stops with a
 * sentence. It also builds the switches that the copy receives.
 */
#include "app/elevation.h"

#include "app/sentences.h"
#include "app/switches.h"

namespace kivo::app {

std::string elevated_relaunch_parameters(std::span<const std::string> args) {
  std::string parameters(kElevatedSwitch);
  // Example: arguments {"--resident", "--other"} give "--kivo-elevated --resident".
  if (has_resident_switch(args)) {
    parameters += ' ';
    parameters += kResidentSwitch;
  }
  if (has_remove_saved_access_switch(args)) {
    parameters += ' ';
    parameters += kRemoveSavedAccessSwitch;
  }
  return parameters;
}

Result<Elevated> ensure_elevated(platform::Elevation& elevation,
                                 std::span<const std::string> args) {
  if (elevation.is_elevated()) return Elevated::yes;
  // A copy that was started for elevation but still lacks the rights stops here instead of
  // prompting again, so it cannot relaunch itself in a loop.
  if (has_switch(args, kElevatedSwitch)) return error_from_static(kElevationNotGranted);
  const auto program = elevation.current_executable();
  if (!program || program->empty()) return error_from_static(kExecutableUnknown);
  const auto folder = program->parent_path();
  if (folder.empty()) return error_from_static(kExecutableFolderUnknown);
  const auto launched =
      elevation.relaunch_elevated(*program, elevated_relaunch_parameters(args), folder);
  if (launched) return Elevated::relaunched;
  // A cancelled prompt and any other failed relaunch map to different sentences.
  if (launched.error() == platform::elevation_error_cancelled) {
    return error_from_static(kElevationCancelled);
  }
  return error_from_static(kElevationRefused);
}

void show_permission_message(platform::MessageBoxes& boxes, std::string_view text) {
  (void)boxes.show({.title = std::string(kPermissionBoxTitle),
                    .text = std::string(text),
                    .icon = platform::MessageIcon::information,
                    .buttons = platform::MessageButtons::ok});
}

}  // namespace kivo::app

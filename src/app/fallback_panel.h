// The scripts of the start-up fallback: the panel that replaces a main page that never finished
// loading, and the script that removes it once the page reports ready.
#pragma once

#include <string_view>

namespace kivo::app {

inline constexpr std::string_view kFallbackPanelId = "kivo-native-startup-fallback";

// Builds the panel (a full-window alert with a heading, a paragraph and a "Tentar novamente"
// button that reloads the page) unless it exists already, and focuses its button. Styles are
// set through the element's style object, which the pages' content policy allows.
std::string_view fallback_panel_script();

inline constexpr std::string_view kFallbackRemovalScript =
    "document.getElementById('kivo-native-startup-fallback')?.remove();";

}  // namespace kivo::app

/*
 * Window and site commands of the shell. Window steps are chained through one Result, so the first
 * failure skips the rest and is reported as a single sentence. Success answers with a JSON null.
 * The login layout is 440x640. Leaving it restores the edition's size and minimum, 1100x760 with
 * at least 900x620 for the technician and 680x520 with at least 620x480 otherwise, before
 * centring.
 */
#include "app/shell_commands.h"

#include <string>

#include "app/sentences.h"
#include "kivo/build_config.h"

namespace kivo::app {
namespace {

using platform::LogicalSize;

// No minimum size.
constexpr LogicalSize kNoMinimum{0, 0};

}  // namespace

Result<nlohmann::ordered_json> set_login_mode(platform::Window& window, core::Edition edition,
                                              bool enabled) {
  const bool technician = edition == core::Edition::technician;
  Result<void> step;
  if (enabled) {
    // The minimum is cleared before shrinking, as either earlier minimum is wider than 440.
    step = window.set_min_size(kNoMinimum);
    if (step) step = window.set_size({440, 640});
  } else {
    // The size is set first and the minimum second. Each size is at least its minimum.
    step = window.set_size(technician ? LogicalSize{1100, 760} : LogicalSize{680, 520});
    if (step) step = window.set_min_size(technician ? LogicalSize{900, 620} : LogicalSize{620, 480});
  }
  // The system's drop shadow around an undecorated window is the window manager's on Linux;
  // there is nothing to switch, so the sequence goes straight on to centring.
  if (step) step = window.center();
  // Any failed step, including centring, gives this one sentence.
  if (!step) return error_from_static(kWindowAdjustFailed);
  return nullptr;
}

Result<nlohmann::ordered_json> client_window_mode(platform::Window& window, core::Edition edition,
                                                  std::string_view mode) {
  // Only the client edition's main window may change mode.
  if (edition != core::Edition::client || window.label() != "main") {
    return error_from_static(kClientWindowOnly);
  }
  LogicalSize minimum;
  LogicalSize size;
  // Compact is 680x520 with a minimum of 620x480. Expanded is 680x660 with a minimum of 620x520.
  if (mode == "compact") {
    minimum = {620, 480};
    size = {680, 520};
  } else if (mode == "expanded") {
    minimum = {620, 520};
    size = {680, 660};
  } else {
    return error_from_static(kInvalidWindowMode);
  }
  // The operator short-circuits, so the size is not set when the minimum fails.
  if (!window.set_min_size(minimum) || !window.set_size(size)) {
    return error_from_static(kClientWindowAdjustFailed);
  }
  return nullptr;
}

Result<nlohmann::ordered_json> open_site(platform::Browser& browser, std::string_view page) {
  // Only "cadastro" and "painel" are accepted.
  if (page != "cadastro" && page != "painel") return error_from_static(kInvalidPage);
  // Trailing slashes are trimmed so the base and the fixed path meet at one slash. A base ending
  // in "//" loses both slashes.
  std::string url(build::site_url);
  while (url.ends_with('/')) url.pop_back();
  url += "/vimbo/";
  url += page;
  // The address is opened in the browser. A failure to open gives kSiteOpenFailed.
  if (!browser.open_url(url)) return error_from_static(kSiteOpenFailed);
  return nullptr;
}

}  // namespace kivo::app

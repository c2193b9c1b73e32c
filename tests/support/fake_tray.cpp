/*
 * Plays tray calls back through the test's handlers: start stores what it got and reports presence
 * as report says, unless never; close and restart_area report the icon leaving and returning.
 */
#include "support/fake_tray.h"

namespace kivo::test_support {

void FakeTray::start(const platform::TrayDescription& given, platform::TrayHandlers given_handlers) {
  ++starts;
  description = given;
  handlers = std::move(given_handlers);
  if (report == Report::never) return;
  shown = report == Report::present;
  handlers.on_presence(shown);
}

void FakeTray::close() {
  ++closes;
  if (!shown) return;
  shown = false;
  handlers.on_presence(false);
}

void FakeTray::restart_area(bool back) {
  handlers.on_presence(false);
  shown = back;
  if (back) handlers.on_presence(true);
}

}  // namespace kivo::test_support

// A notification area for tests: it reports the icon as the test sets (present, absent, or no
// report at all), records the description it got, and plays clicks, menu choices and the area
// leaving and coming back.
#pragma once

#include <cstdint>

#include "platform/resident_tray.h"

namespace kivo::test_support {

class FakeTray final : public platform::ResidentTray {
 public:
  enum class Report { present, absent, never };

  void start(const platform::TrayDescription& description, platform::TrayHandlers handlers) override;
  void close() override;

  void click() { handlers.on_request(description.activate_request); }
  void choose(std::uint32_t id) { handlers.on_request(id); }
  // The notification area goes away, and comes back when back is true.
  void restart_area(bool back);

  Report report = Report::present;
  int starts = 0;
  int closes = 0;
  platform::TrayDescription description;
  platform::TrayHandlers handlers;
  bool shown = false;
};

}  // namespace kivo::test_support

/*
 * Builds the Linux platform by wiring each member service into the platform_ table that the rest
 * of the program reads. SIGPIPE is ignored first. Data protection is set up only when a local
 * application data folder can be found.
 */
#include "platform/linux/linux_platform.h"

#include "base/clock.h"
#include "platform/signals.h"

namespace kivo::platform {

LinuxPlatform::LinuxPlatform(std::filesystem::path user_data_root)
    : folders_(&normal_user_, std::move(user_data_root)) {
  ignore_sigpipe();
  platform_.clock = &base::system_clock();
  platform_.folders = &folders_;
  platform_.processes = &processes_;
  platform_.windows_root = &windows_root_;
  platform_.trust = &trust_;
  platform_.registry = &registry_;
  platform_.elevation = &elevation_;
  platform_.user_account = &user_account_;
  platform_.services = &services_;
  platform_.desktop_probe = &desktop_probe_;
  platform_.screen_capture = &screen_capture_;
  platform_.usb_nodes = &usb_nodes_;
  platform_.input = &input_;
  platform_.privacy_screen = &privacy_screen_;
  platform_.instances = &instances_;
  platform_.normal_user = &normal_user_;
  platform_.clipboard = &clipboard_;
  // When elevated, local_app_data may make and check the per-user folder; with no folder,
  // data_protection is not set here.
  if (auto local = folders_.local_app_data()) {
    data_protection_.emplace(*local, std::filesystem::path("KivoUSB") / "keys");
    platform_.data_protection = &*data_protection_;
  }
}

}  // namespace kivo::platform

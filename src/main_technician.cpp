// kivo-tecnico: the technician edition.
#include "app/program.h"
#include "platform/linux/desktop_platform.h"

// Hands the technician edition, the command line and the Linux desktop platform's host to the
// shared program entry.
int main(int argc, char** argv) {
  kivo::platform::DesktopPlatform desktop;
  return kivo::app::run_program(kivo::core::Edition::technician, argc, argv, desktop.host());
}

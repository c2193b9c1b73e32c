// remote_video: what the customer's video road costs on one core, against an animated 1920×1080
// desktop on an X server of the benchmark's own. Prints one line a measurement.
//
//   remote_video [--seconds N] [--core C]
//
// The benchmark runs on core C (the last one by default), the X server on C-1 and the scene on
// C-2, so that their work is measured apart from ours.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "report.h"
#include "scene.h"
#include "sender_chain.h"
#include "vnc_comparison.h"
#include "xvfb_display.h"

using namespace kivo;
using namespace kivo::bench;

namespace {

void measure(const XvfbDisplay& display, int core, int seconds) {
  const ChainProfile profiles[] = {
      {"manual 1920x1080 30 fps 100000 kbps q75", false, 1920, 1080, 30, 100000, 75},
      {"auto 1280x720 30 fps 6000 kbps q75", true, 1280, 720, 30, 6000, 75},
  };
  for (const auto& profile : profiles) {
    const auto x_before = process_cpu(display.pid());
    const ChainResult result = run_chain(profile, std::chrono::seconds(seconds));
    print_chain(profile, result, process_cpu(display.pid()) - x_before);
  }
  run_sender_measurements(display.pid(), seconds);
  compare_with_x11vnc(display, core, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int core = static_cast<int>(std::thread::hardware_concurrency()) - 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") {
      seconds = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--core") {
      core = std::atoi(argv[i + 1]);
    }
  }
  const int x_core = core > 0 ? core - 1 : core;
  const int scene_core = core > 1 ? core - 2 : x_core;
  try {
    XvfbDisplay display(1920, 1080);
    pin_to_core(display.pid(), x_core);
    ChildProcess scene = start_scene();
    pin_to_core(scene.pid(), scene_core);
    pin_to_core(0, core);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("display %s (Xvfb on core %d, scene on core %d, benchmark on core %d), %d s a run, "
                "machine load %.1f on %u cores\n",
                display.name().c_str(), x_core, scene_core, core, seconds, load[0],
                std::thread::hardware_concurrency());

    // The sender writes journal records: keep them in a folder of the benchmark's own.
    char data_home[] = "/tmp/kivo-bench-XXXXXX";
    if (mkdtemp(data_home) != nullptr) {
      setenv("XDG_DATA_HOME", data_home, 1);
    }
    platform::LinuxPlatform linux_platform;
    platform::install(linux_platform.platform());
    // The measurements run on a thread of their own, whose X connections close when it ends,
    // before the server goes.
    std::thread measurements([&] { measure(display, core, seconds); });
    measurements.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "remote_video: %s\n", e.what());
    return 1;
  }
  return 0;
}

// remote_video: what the customer's video road costs on one core, against an animated 1920×1080
// desktop on an X server of the benchmark's own, and what the technician feels. Prints one line a
// measurement.
//
//   remote_video [--seconds N] [--core C] [--inputs N]
//   remote_video --long-session MINUTES [--settings manual|auto]
//
// The benchmark runs on core C (the last one by default), the X server on C-1 and the scene on
// C-2, so that their work is measured apart from ours. Run as root, it gives itself a network
// namespace of its own, where the two ends of a session meet on loopback.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "input_latency.h"
#include "long_session.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "report.h"
#include "scene.h"
#include "sender_chain.h"
#include "session_ends.h"
#include "vnc_comparison.h"
#include "xvfb_display.h"

using namespace kivo;
using namespace kivo::bench;

namespace {

constexpr remote::StreamSettings manual_1080p30{remote::StreamMode::manual, 1920, 1080, 30, 100000, 75};
constexpr remote::StreamSettings auto_1080p30{remote::StreamMode::automatic, 1920, 1080, 30, 6000, 75};

struct Options {
  int seconds = 10;
  int core = static_cast<int>(std::thread::hardware_concurrency()) - 1;
  int inputs = 100;
  int long_minutes = 0;
  remote::StreamSettings settings = manual_1080p30;
  std::optional<std::string> end_role;  // this process is one end of the long session
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--seconds") {
      o.seconds = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--core") {
      o.core = std::atoi(value.c_str());
    } else if (option == "--inputs") {
      o.inputs = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--long-session") {
      o.long_minutes = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--settings") {
      o.settings = value == "auto" ? auto_1080p30 : manual_1080p30;
    } else if (option == "--end") {
      o.end_role = value;
    }
  }
  return o;
}

void measure(const XvfbDisplay& display, ChildProcess& scene, const Options& o) {
  const ChainProfile profiles[] = {
      {"manual 1920x1080 30 fps 100000 kbps q75", false, 1920, 1080, 30, 100000, 75},
      {"auto 1280x720 30 fps 6000 kbps q75", true, 1280, 720, 30, 6000, 75},
  };
  for (const auto& profile : profiles) {
    const auto x_before = process_cpu(display.pid());
    const ChainResult result = run_chain(profile, std::chrono::seconds(o.seconds));
    print_chain(profile, result, process_cpu(display.pid()) - x_before);
  }
  const auto moving = run_sender_measurements(display.pid(), o.seconds, "moving scene");
  compare_with_x11vnc(display, o.core, o.seconds, "moving scene", moving.front());

  // The same desktop, left as the scene last drew it.
  scene.stop();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto still = run_sender_measurements(display.pid(), o.seconds, "still desktop");
  compare_with_x11vnc(display, o.core, o.seconds, "still desktop", still.front());

  measure_input_latency("manual 1920x1080 30 fps, still desktop", manual_1080p30, o.inputs);
  measure_input_latency("auto from 1920x1080 30 fps, still desktop", auto_1080p30, o.inputs);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = read_options(argc, argv);
  if (o.end_role) {
    platform::LinuxPlatform linux_platform;
    platform::install(linux_platform.platform());
    int result = 1;
    std::thread end([&] { result = run_end(*o.end_role, o.settings, o.seconds); });
    end.join();
    return result;
  }
  const int x_core = o.core > 0 ? o.core - 1 : o.core;
  const int scene_core = o.core > 1 ? o.core - 2 : x_core;
  const bool own_network = geteuid() == 0 && enter_own_network();
  try {
    XvfbDisplay display(1920, 1080);
    pin_to_core(display.pid(), x_core);
    ChildProcess scene = start_scene();
    pin_to_core(scene.pid(), scene_core);
    pin_to_core(0, o.core);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("display %s (Xvfb on core %d, scene on core %d, benchmark on core %d), %d s a run, "
                "machine load %.1f on %u cores%s\n",
                display.name().c_str(), x_core, scene_core, o.core, o.seconds, load[0],
                std::thread::hardware_concurrency(),
                own_network ? "" : "; no network namespace of its own (not root)");

    // The sender writes journal records: keep them in a folder of the benchmark's own.
    char data_home[] = "/tmp/kivo-bench-XXXXXX";
    if (mkdtemp(data_home) != nullptr) {
      setenv("XDG_DATA_HOME", data_home, 1);
    }
    platform::LinuxPlatform linux_platform;
    platform::install(linux_platform.platform());
    // The measurements run on a thread of their own, whose X connections close when it ends,
    // before the server goes.
    std::thread measurements([&] {
      if (o.long_minutes > 0) {
        run_long_session(o.settings, o.long_minutes);
      } else {
        measure(display, scene, o);
      }
    });
    measurements.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "remote_video: %s\n", e.what());
    return 1;
  }
  return 0;
}

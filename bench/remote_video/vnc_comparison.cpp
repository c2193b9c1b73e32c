#include "vnc_comparison.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/tcp.h"
#include "report.h"
#include "rfb_client.h"

namespace kivo::bench {
namespace {

// A port nobody listens on right now.
std::uint16_t free_port() {
  auto listener = platform::TcpListener::bind(0x7F000001, 0, 1);
  return listener ? listener->port() : 5999;
}

bool x11vnc_installed() { return access("/usr/bin/x11vnc", X_OK) == 0; }

}  // namespace

void compare_with_x11vnc(const XvfbDisplay& display, int core, int seconds) {
  if (!x11vnc_installed()) {
    std::printf("x11vnc: not installed, no comparison\n");
    return;
  }
  const std::uint16_t port = free_port();
  ChildProcess server = ChildProcess::spawn(
      "/usr/bin/x11vnc", {"-display", display.name(), "-localhost", "-rfbport", std::to_string(port),
                          "-shared", "-forever", "-nopw", "-quiet", "-norc", "-o", "/dev/null"},
      -1, true);
  pin_to_core(server.pid(), core);
  std::chrono::nanoseconds x_before{0};
  std::chrono::nanoseconds vnc_before{0};
  // Counted from the end of the handshake: the server's start-up is not part of streaming.
  const RfbPull pull = pull_rfb_updates(port, std::chrono::seconds(seconds), [&] {
    x_before = process_cpu(display.pid());
    vnc_before = process_cpu(server.pid());
  });
  const auto vnc_cpu = process_cpu(server.pid()) - vnc_before;
  const auto x_cpu = process_cpu(display.pid()) - x_before;
  std::printf("x11vnc on the same scene: %.1f updates/s (%.1f rectangles/s, %.1f MB/s raw), "
              "%.0f %% of a core; X server %.0f %% of a core%s%s\n",
              pull.seconds > 0 ? static_cast<double>(pull.updates) / pull.seconds : 0.0,
              pull.seconds > 0 ? static_cast<double>(pull.rectangles) / pull.seconds : 0.0,
              pull.seconds > 0 ? static_cast<double>(pull.bytes) / pull.seconds / 1e6 : 0.0,
              core_percent(vnc_cpu, pull.seconds), core_percent(x_cpu, pull.seconds),
              pull.error.empty() ? "" : "; ", pull.error.c_str());
}

}  // namespace kivo::bench

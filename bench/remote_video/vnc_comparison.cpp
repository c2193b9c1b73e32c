/*
 * Measures x11vnc serving the benchmark's display, as a comparison for our sender's figures. It
 * picks a free loopback port, starts x11vnc on that port pinned to the given core, and pulls Tight
 * JPEG updates at quality 75 with the RFB client for the given seconds. CPU baselines for x11vnc
 * and the X server are taken only once the handshake completes. It then prints the update rates,
 * CPU per update and the ratio of our core share to x11vnc's.
 */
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

void compare_with_x11vnc(const XvfbDisplay& display, int core, int seconds, const char* scene,
                         const SenderFigures& ours) {
  if (!x11vnc_installed()) {
    std::printf("x11vnc: not installed, no comparison\n");
    return;
  }
  const std::uint16_t port = free_port();
  ChildProcess server = ChildProcess::spawn(
      "/usr/bin/x11vnc", {"-display", display.name(), "-localhost", "-rfbport", std::to_string(port),
                          "-shared", "-forever", "-nopw", "-quiet", "-norc", "-nolookup", "-o", "/dev/null"},
      -1, true);
  // The same core as the one passed in for our sender, so that both are measured under the same
  // placement.
  pin_to_core(server.pid(), core);
  std::chrono::nanoseconds x_before{0};
  std::chrono::nanoseconds vnc_before{0};
  // Counted from the end of the handshake: the server's start-up is not part of streaming.
  const RfbPull pull = pull_rfb_updates(
      port, std::chrono::seconds(seconds),
      [&] {
        x_before = process_cpu(display.pid());
        vnc_before = process_cpu(server.pid());
      },
      75);
  const auto vnc_cpu = process_cpu(server.pid()) - vnc_before;
  const auto x_cpu = process_cpu(display.pid()) - x_before;
  // Every rate and share guards against zero seconds or zero updates and prints 0 in that case.
  const double rate = pull.seconds > 0 ? static_cast<double>(pull.updates) / pull.seconds : 0.0;
  const double percent = core_percent(vnc_cpu, pull.seconds);
  const double ms_per_update =
      pull.updates ? std::chrono::duration<double, std::milli>(vnc_cpu).count() /
                         static_cast<double>(pull.updates)
                   : 0.0;
  std::printf("x11vnc Tight JPEG q75, %s: %.1f updates/s (%.1f rectangles/s, %.0f %% of them "
              "JPEG, %.2f MB/s), %.2f %% of a core, %.2f ms CPU an update; X server %.2f %% of a "
              "core%s%s\n",
              scene, rate, pull.seconds > 0 ? static_cast<double>(pull.rectangles) / pull.seconds : 0.0,
              pull.rectangles ? 100.0 * static_cast<double>(pull.jpeg_rectangles) /
                                    static_cast<double>(pull.rectangles)
                              : 0.0,
              pull.seconds > 0 ? static_cast<double>(pull.bytes) / pull.seconds / 1e6 : 0.0,
              percent, ms_per_update, core_percent(x_cpu, pull.seconds),
              pull.error.empty() ? "" : "; ", pull.error.c_str());
  // The ratio is our core share over x11vnc's: 6 % against 3 % prints 2.00 times.
  std::printf("  ours (manual 1920x1080 30 fps) beside it, %s: %.2f %% of a core at %.1f frames/s "
              "against %.2f %% at %.1f updates/s: %.2f times its CPU%s\n",
              scene, ours.core_percent, ours.rate, percent, rate,
              percent > 0 ? ours.core_percent / percent : 0.0,
              ours.rate > 0 && rate > 0 ? "" : " (no comparison at a rate of zero)");
}

}  // namespace kivo::bench

/*
 * Turns a sender chain run into one output line: CPU time a frame for each stage, frames within
 * the budget, average JPEG size and quality, and the X server's share of a core.
 */
#include "report.h"

#include <cstdio>

namespace kivo::bench {
namespace {
double ms(std::chrono::nanoseconds t, std::uint64_t frames) {
  // Milliseconds a frame, 0 when there were no frames: 300 ms over 100 frames gives 3.0.
  return frames == 0 ? 0 : std::chrono::duration<double, std::milli>(t).count() / static_cast<double>(frames);
}
}  // namespace

double core_percent(std::chrono::nanoseconds cpu, double seconds) {
  // Example: 1.5 s of CPU over 10 s of wall time is 15 %; a span of zero or less gives 0.
  return seconds <= 0 ? 0 : 100.0 * std::chrono::duration<double>(cpu).count() / seconds;
}

void print_chain(const ChainProfile& profile, const ChainResult& r,
                 std::chrono::nanoseconds x_server_cpu) {
  const double fps = r.seconds > 0 ? static_cast<double>(r.frames) / r.seconds : 0;
  // Averages over frames actually sent, not frames produced, and gives 0 when nothing was sent.
  const auto per_sent = [&r](std::uint64_t total) {
    return r.sent ? static_cast<double>(total) / static_cast<double>(r.sent) : 0.0;
  };
  std::printf("chain %s, budget %llu B: %.1f frames/s, %.2f ms CPU a frame "
              "(capture %.2f, digest %.2f, JPEG %.2f in %.2f attempts, send %.2f); "
              "%llu of %llu frames within the budget, %.0f B at q%.1f on average; "
              "X server %.0f %% of a core%s%s\n",
              profile.name.c_str(), static_cast<unsigned long long>(frame_budget(profile)), fps,
              ms(r.cpu, r.frames), ms(r.capture_cpu, r.frames), ms(r.digest_cpu, r.frames),
              ms(r.encode_cpu, r.frames),
              r.frames ? static_cast<double>(r.encode_attempts) / static_cast<double>(r.frames) : 0.0,
              ms(r.send_cpu, r.sent), static_cast<unsigned long long>(r.sent),
              static_cast<unsigned long long>(r.frames), per_sent(r.jpeg_bytes),
              per_sent(r.quality_sum), core_percent(x_server_cpu, r.seconds),
              r.error.empty() ? "" : "; stopped: ", r.error.c_str());
}

}  // namespace kivo::bench

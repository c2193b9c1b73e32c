// The benchmark's output lines.
#pragma once

#include <chrono>
#include <vector>

#include "sender_chain.h"

namespace kivo::bench {

void print_chain(const ChainProfile& profile, const ChainResult& result,
                 std::chrono::nanoseconds x_server_cpu);

// Percent of one core that `cpu` is over `seconds` of wall time.
double core_percent(std::chrono::nanoseconds cpu, double seconds);

// What one paced run or one peer's run cost: frames (or updates) a second, percent of one core,
// CPU time a frame, and the X server's percent of one core meanwhile.
struct SenderFigures {
  double rate = 0;
  double core_percent = 0;
  double ms_per_frame = 0;
  double x_server_percent = 0;
};

// The paced sender of the product, 30 fps, as the session runs it (sender_run.cpp), manual
// 1920×1080 then auto; `scene` names what the screen shows.
std::vector<SenderFigures> run_sender_measurements(pid_t x_server, int seconds, const char* scene);

}  // namespace kivo::bench

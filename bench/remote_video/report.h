// The benchmark's output lines.
#pragma once

#include <chrono>

#include "sender_chain.h"

namespace kivo::bench {

void print_chain(const ChainProfile& profile, const ChainResult& result,
                 std::chrono::nanoseconds x_server_cpu);

// Percent of one core that `cpu` is over `seconds` of wall time.
double core_percent(std::chrono::nanoseconds cpu, double seconds);

// The paced sender of the product, 30 fps, as the session runs it (sender_run.cpp).
void run_sender_measurements(pid_t x_server, int seconds);

}  // namespace kivo::bench

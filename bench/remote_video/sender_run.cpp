#include <cstdio>

#include "report.h"

namespace kivo::bench {

void run_sender_measurements(pid_t, int) {
  std::printf("run_video_sender: not part of this build yet\n");
}

}  // namespace kivo::bench

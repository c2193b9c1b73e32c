// A virtual X server of the benchmark's own, 1920×1080 at depth 24, reached through $DISPLAY
// once started.
#pragma once

#include <string>

#include "child_process.h"

namespace kivo::bench {

class XvfbDisplay {
 public:
  // Starts the server, waits until it accepts clients and points $DISPLAY at it.
  XvfbDisplay(int width, int height);
  const std::string& name() const { return name_; }
  pid_t pid() const { return server_.pid(); }

 private:
  ChildProcess server_;
  std::string name_;
};

}  // namespace kivo::bench

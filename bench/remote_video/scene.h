// The animated desktop the benchmark captures: a wallpaper gradient that drifts, window-like flat
// areas with title bars that move, a text window whose lines scroll and a counter, redrawn
// 60 times a second so that every captured frame differs. Runs in a process of its own so that
// its work is not counted as ours.
#pragma once

#include "child_process.h"

namespace kivo::bench {

// Starts drawing on $DISPLAY; stops with the returned process.
ChildProcess start_scene();

}  // namespace kivo::bench

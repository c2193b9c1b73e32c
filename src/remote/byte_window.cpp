/*
 * Keeps a bounded FIFO of timestamped byte counts with a running sum: evict drops aged entries
 * from the front, and append refuses entries at capacity.
 */
#include "remote/byte_window.h"

namespace kivo::remote {

void ByteWindow::evict(std::uint64_t now_ms) {
  while (!entries_.empty()) {
    const Entry& oldest = entries_.front();
    // A stamp later than now gives age 0, so the entry stays.
    const std::uint64_t age = now_ms > oldest.at_ms ? now_ms - oldest.at_ms : 0;
    if (age < byte_window_span_ms) break;
    sum_ -= oldest.bytes;
    entries_.pop_front();
  }
}

bool ByteWindow::append(std::uint64_t at_ms, std::uint64_t bytes) {
  if (entries_.size() >= byte_window_capacity) return false;
  entries_.push_back({at_ms, bytes});
  sum_ += bytes;
  return true;
}

}  // namespace kivo::remote

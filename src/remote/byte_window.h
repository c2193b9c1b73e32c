// The bookkeeping of the video stream's pacing: byte counts of the last two seconds, and the
// frames written and not yet acknowledged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/clock.h"

namespace kivo::remote {

inline constexpr std::uint64_t byte_window_span_ms = 2000;
inline constexpr std::size_t byte_window_capacity = 128;

// Entries (ms since the session's start, byte count), oldest first, at most 128, with their sum.
class ByteWindow {
 public:
  // Drops the entries 2000 ms old or older at now (an entry stamped after now counts as new).
  void evict(std::uint64_t now_ms);
  // Appends when fewer than 128 entries are held; false when full.
  bool append(std::uint64_t at_ms, std::uint64_t bytes);

  std::size_t size() const { return entries_.size(); }
  std::uint64_t sum() const { return sum_; }

 private:
  struct Entry {
    std::uint64_t at_ms;
    std::uint64_t bytes;
  };
  std::deque<Entry> entries_;
  std::uint64_t sum_ = 0;
};

struct PendingFrame {
  base::MonoTime sent_at;
  std::uint64_t sequence = 0;
  std::uint64_t bytes = 0;
};

}  // namespace kivo::remote

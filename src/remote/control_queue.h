// The technician's queue of control requests: bounded, fed by many producers that never wait
// (the page's commands, the sharing worker's barrier) and emptied by the control channel's
// sender loop, which waits for the next request with a time limit. The queue closes for its
// receiver once its one sender is dropped, and for producers once its receiver is.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "remote/control_messages.h"

namespace kivo::remote {

inline constexpr std::size_t control_queue_capacity = 128;

struct ControlQueueState;

enum class OfferOutcome { accepted, full, closed };

// The producers' end; dropping it closes the queue.
class ControlSender {
 public:
  explicit ControlSender(std::shared_ptr<ControlQueueState> state);
  ControlSender(ControlSender&&) noexcept = default;
  ControlSender& operator=(ControlSender&& other) noexcept;
  ~ControlSender();

  // Appends request unless the queue is full or its receiver is gone; never waits.
  OfferOutcome offer(ControlRequest request) const;

 private:
  void close() noexcept;
  std::shared_ptr<ControlQueueState> state_;
};

// What one wait for a request gives.
struct ControlPop {
  enum class Kind { request, timed_out, closed };
  Kind kind = Kind::timed_out;
  std::optional<ControlRequest> request;
};

// The consumer's end; dropping it refuses further offers.
class ControlReceiver {
 public:
  explicit ControlReceiver(std::shared_ptr<ControlQueueState> state);
  ControlReceiver(ControlReceiver&&) noexcept = default;
  ControlReceiver& operator=(ControlReceiver&&) noexcept = delete;
  ~ControlReceiver();

  // The oldest request, waiting until period has passed on clock; requests still queued are
  // given before "closed".
  ControlPop pop(base::Clock& clock, base::Duration period) const;

 private:
  std::shared_ptr<ControlQueueState> state_;
};

struct ControlQueue {
  ControlSender sender;
  ControlReceiver receiver;
};

ControlQueue make_control_queue(std::size_t capacity = control_queue_capacity);

}  // namespace kivo::remote

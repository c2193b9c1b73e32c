#include "remote/control_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kivo::remote {

struct ControlQueueState {
  explicit ControlQueueState(std::size_t capacity_in) : capacity(capacity_in) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<ControlRequest> requests;
  bool sender_dropped = false;
  bool receiver_dropped = false;
};

namespace {

// The longest the receiver sleeps before it looks at the clock again: the clock may be one that
// moves on its own schedule (a manual one), which no condition variable can watch.
constexpr std::chrono::milliseconds clock_slice{50};

}  // namespace

ControlSender::ControlSender(std::shared_ptr<ControlQueueState> state) : state_(std::move(state)) {}

ControlSender& ControlSender::operator=(ControlSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ControlSender::~ControlSender() { close(); }

void ControlSender::close() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_dropped = true;
  }
  state_->changed.notify_all();
  state_.reset();
}

OfferOutcome ControlSender::offer(ControlRequest request) const {
  if (!state_) return OfferOutcome::closed;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_dropped) return OfferOutcome::closed;
    if (state_->requests.size() >= state_->capacity) return OfferOutcome::full;
    state_->requests.push_back(std::move(request));
  }
  state_->changed.notify_one();
  return OfferOutcome::accepted;
}

ControlReceiver::ControlReceiver(std::shared_ptr<ControlQueueState> state)
    : state_(std::move(state)) {}

ControlReceiver::~ControlReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_dropped = true;
  state_->requests.clear();
}

ControlPop ControlReceiver::pop(base::Clock& clock, base::Duration period) const {
  const base::MonoTime deadline = clock.now() + period;
  std::unique_lock lock(state_->mutex);
  while (true) {
    if (!state_->requests.empty()) {
      ControlPop out{ControlPop::Kind::request, std::move(state_->requests.front())};
      state_->requests.pop_front();
      return out;
    }
    if (state_->sender_dropped) return {ControlPop::Kind::closed, std::nullopt};
    const base::MonoTime now = clock.now();
    if (now >= deadline) return {ControlPop::Kind::timed_out, std::nullopt};
    state_->changed.wait_for(lock, std::min<base::Duration>(deadline - now, clock_slice));
  }
}

ControlQueue make_control_queue(std::size_t capacity) {
  auto state = std::make_shared<ControlQueueState>(capacity);
  return {ControlSender(state), ControlReceiver(state)};
}

}  // namespace kivo::remote

/*
 * Implements the privacy cover fake. FakePrivacyScreen holds all state under one mutex and
 * condition variable, and each open() hands out a FakeCoverDisplay that works on that state as a
 * friend. Displays create, place and destroy windows in the shared map and read affinity and
 * sampled pixels back from it, while the test's answers decide which steps succeed. Events from
 * the test or a close poster queue in the screen until next_event takes them.
 */
#include "support/fake_privacy_screen.h"

#include <algorithm>
#include <chrono>

namespace kivo::test_support {

using platform::CoverEvent;
using platform::CoverRect;
using platform::CoverWindowId;

class FakeCoverDisplay final : public platform::CoverDisplay {
 public:
  explicit FakeCoverDisplay(FakePrivacyScreen& screen) : screen_(screen) {}
  // A display erases only the windows it created and has not destroyed, so windows of another open
  // display stay alive; displays_ is counted down to match the increment in open().
  ~FakeCoverDisplay() override {
    const std::lock_guard lock(screen_.mutex_);
    for (auto id : mine_) {
      screen_.windows_.erase(id);
    }
    --screen_.displays_;
  }
  FakeCoverDisplay(const FakeCoverDisplay&) = delete;
  FakeCoverDisplay& operator=(const FakeCoverDisplay&) = delete;

  bool enter_dpi() override { return answers().dpi; }
  void leave_dpi() override {}
  bool prepare_instance() override { return answers().instance; }
  bool register_class() override { return answers().window_class; }
  bool composition_on() override { return answers().composition; }
  std::optional<CoverRect> primary_screen() override { return answers().primary; }
  std::optional<CoverRect> virtual_screen() override { return answers().virtual_screen; }

  std::expected<CoverWindowId, platform::CoverWindowFault> create_window(
      const platform::CoverWindowSpec& spec) override {
    const std::lock_guard lock(screen_.mutex_);
    // Creation is checked before layering, so when both are refused the fault is not_created;
    // neither failure uses up an id.
    if (!screen_.answers_.create) return std::unexpected(platform::CoverWindowFault::not_created);
    if (!screen_.answers_.layering) {
      return std::unexpected(platform::CoverWindowFault::layering_refused);
    }
    // Ids start at 1 and only grow, so the map's key order is creation order, which sample_pixel
    // walks backwards for stacking.
    const CoverWindowId id = screen_.next_id_++;
    screen_.windows_[id] = {spec, spec.rect, false, 0};
    mine_.push_back(id);
    return id;
  }
  bool set_capture_affinity(CoverWindowId window, std::uint32_t affinity) override {
    const std::lock_guard lock(screen_.mutex_);
    auto found = screen_.windows_.find(window);
    if (found == screen_.windows_.end()) return false;
    // Without affinity_sticks the call still reports success but stores 0, so a later
    // capture_affinity read shows the request was dropped.
    found->second.affinity = screen_.answers_.affinity_sticks ? affinity : 0;
    return true;
  }
  std::optional<std::uint32_t> capture_affinity(CoverWindowId window) override {
    const std::lock_guard lock(screen_.mutex_);
    auto found = screen_.windows_.find(window);
    if (found == screen_.windows_.end()) return std::nullopt;
    return found->second.affinity;
  }
  bool place(CoverWindowId window, const CoverRect& rect) override {
    const std::lock_guard lock(screen_.mutex_);
    auto found = screen_.windows_.find(window);
    // A refused placement leaves the window hidden; only a successful place makes it visible, and
    // only visible windows appear in visible_rect, sample_pixel and cover_rect.
    if (!screen_.answers_.place || found == screen_.windows_.end()) return false;
    found->second.rect = rect;
    found->second.visible = true;
    return true;
  }
  std::optional<CoverRect> visible_rect(CoverWindowId window) override {
    const std::lock_guard lock(screen_.mutex_);
    auto found = screen_.windows_.find(window);
    if (found == screen_.windows_.end() || !found->second.visible) return std::nullopt;
    return found->second.rect;
  }
  void repaint(CoverWindowId, std::uint32_t) override {}
  void destroy(CoverWindowId window) override {
    const std::lock_guard lock(screen_.mutex_);
    screen_.windows_.erase(window);
    std::erase(mine_, window);
  }
  bool flush() override { return answers().flush; }
  std::optional<std::uint32_t> sample_pixel(std::int32_t x, std::int32_t y) override {
    const std::lock_guard lock(screen_.mutex_);
    const auto& a = screen_.answers_;
    // The newest window is on top.
    for (auto it = screen_.windows_.rbegin(); it != screen_.windows_.rend(); ++it) {
      const auto& w = it->second;
      const bool inside = x >= w.rect.x && x < w.rect.x + w.rect.width && y >= w.rect.y &&
                          y < w.rect.y + w.rect.height;
      const bool hidden_from_capture = w.affinity == platform::exclude_from_capture && !a.exclusion_ignored;
      if (w.visible && inside && !hidden_from_capture) {
        return shifted(w.spec.colour, a.colour_offset);
      }
    }
    return a.desktop_colour;
  }
  bool register_hotkey(CoverWindowId) override { return answers().hotkey; }
  bool start_timer(CoverWindowId) override { return answers().timer; }
  std::function<void()> close_poster(CoverWindowId) override {
    // The poster holds a reference to the screen, so it must not be called after the
    // FakePrivacyScreen is destroyed; it only queues a close event.
    return [&screen = screen_] { screen.post(CoverEvent::close); };
  }
  CoverEvent next_event() override {
    std::unique_lock lock(screen_.mutex_);
    for (;;) {
      screen_.changed_.wait(lock, [&] { return !screen_.events_.empty(); });
      const CoverEvent event = screen_.events_.front();
      // While stuck, a close at the front blocks the loop without being removed; after
      // stick(false) that same close is popped and returned. Other events pass at once.
      if (event == CoverEvent::close && screen_.stuck_) {
        screen_.changed_.wait(lock, [&] { return !screen_.stuck_; });
      }
      screen_.events_.pop_front();
      return event;
    }
  }

 private:
  static std::uint32_t shifted(std::uint32_t colour, std::int32_t offset) {
    std::uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
      // Each of the low three bytes is shifted and clamped on its own: 0x404040 with offset 0x20
      // becomes 0x606060, and with offset -0x50 each byte clamps to 0. The top byte is dropped.
      const int c = std::clamp(static_cast<int>((colour >> shift) & 0xff) + offset, 0, 255);
      out |= static_cast<std::uint32_t>(c) << shift;
    }
    return out;
  }
  FakeCoverAnswers answers() const { return screen_.answers(); }

  FakePrivacyScreen& screen_;
  std::vector<CoverWindowId> mine_;
};

void FakePrivacyScreen::set(FakeCoverAnswers answers) {
  const std::lock_guard lock(mutex_);
  answers_ = answers;
}

FakeCoverAnswers FakePrivacyScreen::answers() const {
  const std::lock_guard lock(mutex_);
  return answers_;
}

void FakePrivacyScreen::hold_start(bool hold) {
  {
    const std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

void FakePrivacyScreen::stick(bool stuck) {
  {
    const std::lock_guard lock(mutex_);
    stuck_ = stuck;
  }
  changed_.notify_all();
}

void FakePrivacyScreen::post(CoverEvent event) {
  {
    const std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  changed_.notify_all();
}

int FakePrivacyScreen::windows_alive() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(windows_.size());
}

int FakePrivacyScreen::displays_open() const {
  const std::lock_guard lock(mutex_);
  return displays_;
}

std::optional<CoverRect> FakePrivacyScreen::cover_rect() const {
  const std::lock_guard lock(mutex_);
  for (const auto& [id, w] : windows_) {
    if (w.spec.cover && w.visible) return w.rect;
  }
  return std::nullopt;
}

std::unique_ptr<platform::CoverDisplay> FakePrivacyScreen::open() {
  std::unique_lock lock(mutex_);
  // Blocks while hold_start(true) is in force and resumes once hold_start(false) notifies; it then
  // clears events left for an earlier display, so each display starts with an empty queue.
  changed_.wait(lock, [&] { return !hold_; });
  ++displays_;
  events_.clear();
  lock.unlock();
  return std::make_unique<FakeCoverDisplay>(*this);
}

FakePrivacyPlatform::FakePrivacyPlatform() : previous_(platform::current()) {
  platform::Platform installed = previous_;
  installed.privacy_screen = &screen;
  platform::install(installed);
}

FakePrivacyPlatform::~FakePrivacyPlatform() { platform::install(previous_); }

}  // namespace kivo::test_support

// A fake of the privacy cover's display with a screen model: windows stack in creation order,
// and a pixel read as capture sees it is the colour of the topmost visible window there that is
// not kept out of capture (or the desktop's). The test sets what each step answers, injects the
// cover's events (tick, display change, hotkey, close, a broken loop), can hold the cover thread
// at its start or make its event loop ignore close requests, and sees which windows are alive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "platform/privacy_screen.h"

namespace kivo::test_support {

struct FakeCoverAnswers {
  bool dpi = true;
  bool instance = true;
  bool window_class = true;
  bool composition = true;
  platform::CoverRect primary{0, 0, 1920, 1080};
  std::optional<platform::CoverRect> virtual_screen = platform::CoverRect{0, 0, 1920, 1080};
  std::uint32_t desktop_colour = 0x404040;
  // Added to the colour of every visible window capture reads.
  std::int32_t colour_offset = 0;
  // The affinity reads back as asked; false: it always reads back 0 (the X11 answer).
  bool affinity_sticks = true;
  // Windows kept out of capture still show in it.
  bool exclusion_ignored = false;
  bool create = true;
  bool layering = true;
  bool place = true;
  bool flush = true;
  bool hotkey = true;
  bool timer = true;
};

class FakePrivacyScreen final : public platform::PrivacyScreen {
 public:
  void set(FakeCoverAnswers answers);
  FakeCoverAnswers answers() const;

  // Holds the next cover thread in open() until released.
  void hold_start(bool hold);
  // The event loop ignores close requests (a stuck cover thread) until released.
  void stick(bool stuck);
  void post(platform::CoverEvent event);

  // Windows alive now, and displays open.
  int windows_alive() const;
  int displays_open() const;
  // The rectangle of the alive cover window, when there is one.
  std::optional<platform::CoverRect> cover_rect() const;

  std::unique_ptr<platform::CoverDisplay> open() override;

 private:
  friend class FakeCoverDisplay;
  struct Window {
    platform::CoverWindowSpec spec;
    platform::CoverRect rect;
    bool visible = false;
    std::uint32_t affinity = 0;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  FakeCoverAnswers answers_;
  bool hold_ = false;
  bool stuck_ = false;
  std::deque<platform::CoverEvent> events_;
  std::map<platform::CoverWindowId, Window> windows_;
  platform::CoverWindowId next_id_ = 1;
  int displays_ = 0;
};

class FakePrivacyPlatform {
 public:
  FakePrivacyPlatform();
  ~FakePrivacyPlatform();
  FakePrivacyPlatform(const FakePrivacyPlatform&) = delete;
  FakePrivacyPlatform& operator=(const FakePrivacyPlatform&) = delete;

  FakePrivacyScreen screen;

 private:
  platform::Platform previous_;
};

}  // namespace kivo::test_support

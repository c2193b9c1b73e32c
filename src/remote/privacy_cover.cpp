#include "remote/privacy_cover.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "platform/platform.h"
#include "platform/privacy_screen.h"
#include "remote/capture_gate.h"
#include "remote/privacy_cover_rules.h"
#include "remote/privacy_cover_signal.h"

namespace kivo::remote {
namespace {

using platform::CoverDisplay;
using platform::CoverEvent;
using platform::CoverRect;
using platform::CoverWindowId;

constexpr std::string_view desktop_needed =
    "A privacidade exige a área de trabalho desbloqueada. Conclua avisos de UAC localmente e tente "
    "novamente.";
constexpr std::string_view cancelled = "A ativação da privacidade foi cancelada.";
constexpr auto readiness_wait = std::chrono::seconds(5);
constexpr auto stop_wait = std::chrono::seconds(2);
constexpr auto wait_slice = std::chrono::milliseconds(10);

// What the cover thread shares with the threads that start and stop it.
struct CoverShared {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};  // the thread has ended
  std::mutex mutex;
  // Asks the cover window to close; empty while there is no cover window.
  std::function<void()> close;
  // The start's result, once; and whether anybody still waits for it.
  std::optional<Result<void>> readiness;
  bool awaited = true;

  // False when nobody waits any more.
  bool send_readiness(Result<void> result) {
    const std::lock_guard lock(mutex);
    if (!awaited) {
      return false;
    }
    readiness = std::move(result);
    return true;
  }
  void set_close(std::function<void()> poster) {
    const std::lock_guard lock(mutex);
    close = std::move(poster);
  }
};

struct RunningCover {
  std::shared_ptr<CoverShared> shared;
  std::thread thread;
};

struct PrivacyCover {
  std::mutex mutex;
  std::optional<RunningCover> slot;
  std::atomic<bool> active{false};
};

PrivacyCover& cover() {
  static PrivacyCover instance;
  return instance;
}

base::Clock& clock() {
  base::Clock* installed = platform::current().clock;
  return installed != nullptr ? *installed : base::system_clock();
}

// Waits through the clock until the condition holds or the period has passed.
template <class Condition>
bool wait_for(Condition condition, base::Duration period) {
  base::Clock& c = clock();
  const auto deadline = c.now() + period;
  while (!condition()) {
    if (c.now() >= deadline) {
      return condition();
    }
    c.sleep_for(wait_slice);
  }
  return true;
}

// Drops a running cover whose thread may still run: it finishes on its own.
void drop(std::optional<RunningCover>& slot) {
  if (slot && slot->thread.joinable()) {
    slot->thread.detach();
  }
  slot.reset();
}

bool stop_privacy_thread(RunningCover& running) {
  running.shared->stop = true;
  std::function<void()> close;
  {
    const std::lock_guard lock(running.shared->mutex);
    close = running.shared->close;
  }
  if (close) {
    close();
  }
  if (!wait_for([&] { return running.shared->done.load(); }, stop_wait)) {
    return false;
  }
  if (running.thread.joinable()) {
    running.thread.join();
  }
  return true;
}

bool interactive_desktop_ready() { return static_cast<bool>(check_interactive_desktop()); }

// The thread's windows, destroyed at the end of the run whatever happened.
class CoverWindows {
 public:
  explicit CoverWindows(CoverDisplay& display) : display_(display) {}
  ~CoverWindows() {
    for (CoverWindowId id : alive_) {
      display_.destroy(id);
    }
  }
  CoverWindows(const CoverWindows&) = delete;
  CoverWindows& operator=(const CoverWindows&) = delete;

  void add(CoverWindowId id) { alive_.push_back(id); }
  void destroy(CoverWindowId id) {
    std::erase(alive_, id);
    display_.destroy(id);
  }

 private:
  CoverDisplay& display_;
  std::vector<CoverWindowId> alive_;
};

class CoverDpi {
 public:
  explicit CoverDpi(CoverDisplay& display) : display_(display), entered_(display.enter_dpi()) {}
  ~CoverDpi() {
    if (entered_) {
      display_.leave_dpi();
    }
  }
  CoverDpi(const CoverDpi&) = delete;
  CoverDpi& operator=(const CoverDpi&) = delete;
  bool entered() const { return entered_; }

 private:
  CoverDisplay& display_;
  bool entered_;
};

Result<CoverRect> virtual_screen_rect(CoverDisplay& display) {
  auto rect = display.virtual_screen();
  if (!rect || !cover_rect_usable(*rect)) {
    return error_from_static("O Windows não confirmou os limites de todos os monitores.");
  }
  return *rect;
}

bool window_covers_rect(CoverDisplay& display, CoverWindowId window, const CoverRect& rect) {
  return cover_rect_usable(rect) && display.visible_rect(window) == rect;
}

bool window_excluded_from_capture(CoverDisplay& display, CoverWindowId window) {
  return display.capture_affinity(window) == platform::exclude_from_capture &&
         display.composition_on();
}

Result<CoverWindowId> create_cover_window(CoverDisplay& display, CoverWindows& windows,
                                          const platform::CoverWindowSpec& spec, bool excluded) {
  auto created = display.create_window(spec);
  if (!created) {
    return error_from_static(created.error() == platform::CoverWindowFault::not_created
                                 ? "Não foi possível criar a janela de privacidade."
                                 : "O Windows não confirmou a cobertura de privacidade.");
  }
  windows.add(*created);
  if (excluded &&
      !(display.composition_on() &&
        display.set_capture_affinity(*created, platform::exclude_from_capture) &&
        window_excluded_from_capture(display, *created))) {
    windows.destroy(*created);
    return error_from_static(cover_not_excluded_sentence);
  }
  return *created;
}

Result<void> place_cover_window(CoverDisplay& display, CoverWindowId window, const CoverRect& rect) {
  if (!display.place(window, rect)) {
    return error_from_static("O Windows não conseguiu cobrir todos os monitores.");
  }
  if (!window_covers_rect(display, window, rect)) {
    return error_from_static(
        "O Windows não confirmou a cobertura exata de todos os monitores. A privacidade não foi "
        "ativada.");
  }
  return {};
}

// The three probe points as capture sees them, each expected to match its colour.
Result<std::array<std::uint32_t, 3>> sample_probe(CoverDisplay& display, const CoverRect& probe,
                                                  const std::array<std::uint32_t, 3>& expected) {
  std::array<std::uint32_t, 3> read{};
  const auto points = probe_points(probe);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto pixel = display.sample_pixel(points[i].first, points[i].second);
    if (!pixel || !colour_matches(*pixel, expected[i])) {
      return error_from_static(cover_not_excluded_sentence);
    }
    read[i] = *pixel;
  }
  return read;
}

Result<CoverWindowId> show_probe(CoverDisplay& display, CoverWindows& windows,
                                 const CoverRect& probe, std::uint32_t colour, bool excluded) {
  auto window = create_cover_window(display, windows, {probe, colour, false}, excluded);
  if (!window) {
    return window;
  }
  if (auto placed = place_cover_window(display, *window, probe); !placed) {
    return std::unexpected(placed.error());
  }
  if (!display.flush()) {
    return error_from_static(cover_not_excluded_sentence);
  }
  return window;
}

// A visible probe window and an excluded one on the same spot: capture must see the first and
// see through the second.
Result<void> probe_exclusion(CoverDisplay& display, CoverWindows& windows, const CoverShared& shared) {
  if (!interactive_desktop_ready() || !display.composition_on()) {
    return error_from_static(desktop_needed);
  }
  const auto primary = display.primary_screen();
  const auto probe = primary ? probe_rect(primary->width, primary->height) : std::nullopt;
  if (!probe) {
    return error_from_static(cover_not_excluded_sentence);
  }
  auto visible = show_probe(display, windows, *probe, probe_visible_colour, false);
  if (!visible) {
    return std::unexpected(visible.error());
  }
  constexpr std::uint32_t c = probe_visible_colour;
  auto seen = sample_probe(display, *probe, {c, c, c});
  if (!seen) {
    return std::unexpected(seen.error());
  }
  auto hidden = show_probe(display, windows, *probe, cover_colour, true);
  if (!hidden) {
    return std::unexpected(hidden.error());
  }
  if (auto unchanged = sample_probe(display, *probe, *seen); !unchanged) {
    return std::unexpected(unchanged.error());
  }
  if (shared.stop) {
    return error_from_static(cancelled);
  }
  windows.destroy(*hidden);
  windows.destroy(*visible);
  return {};
}

// The cover follows the virtual screen; a failure ends it locally.
Result<void> refresh_cover_window(CoverDisplay& display, CoverWindowId window, CoverRect& rect) {
  if (!interactive_desktop_ready() || !window_excluded_from_capture(display, window)) {
    return error_from_static(desktop_needed);
  }
  auto now = virtual_screen_rect(display);
  if (!now) {
    return std::unexpected(now.error());
  }
  if (!display.place(window, *now)) {
    return error_from_static("Não foi possível atualizar a cobertura dos monitores.");
  }
  if (!window_covers_rect(display, window, *now)) {
    return error_from_static("A janela de privacidade não cobre a área de trabalho inteira.");
  }
  if (*now != rect) {
    rect = *now;
    display.repaint(window, 0);
  }
  return {};
}

void end_locally() { privacy_cover_ended_locally = true; }

// The cover's events until it is gone. An error only when the loop itself broke.
Result<void> run_cover_loop(CoverDisplay& display, CoverWindows& windows, CoverShared& shared,
                            CoverWindowId window, CoverRect rect) {
  std::uint32_t counter = 0;
  auto take_down = [&] {
    shared.set_close(nullptr);
    cover().active = false;
    windows.destroy(window);
  };
  for (;;) {
    const CoverEvent event = display.next_event();
    if (event == CoverEvent::loop_failed) {
      end_locally();
      take_down();
      return error_from_static("A supervisão da privacidade foi interrompida.");
    }
    if (event == CoverEvent::hotkey || event == CoverEvent::close) {
      if (event == CoverEvent::hotkey || !shared.stop) {
        end_locally();
      }
      take_down();
      break;
    }
    // A tick or a display change.
    if (shared.stop) {
      take_down();
      break;
    }
    if (!refresh_cover_window(display, window, rect)) {
      end_locally();
      take_down();
      break;
    }
    if (event == CoverEvent::timer) {
      display.repaint(window, ++counter);
    }
  }
  if (!shared.stop) {
    end_locally();
  }
  return {};
}

Result<void> run_privacy_cover(CoverShared& shared) {
  if (!interactive_desktop_ready()) {
    return error_from_static(desktop_needed);
  }
  platform::PrivacyScreen* screen = platform::current().privacy_screen;
  std::unique_ptr<CoverDisplay> display = screen != nullptr ? screen->open() : nullptr;
  if (display == nullptr) {
    return error_from_static("Não foi possível preparar a janela de privacidade.");
  }
  const CoverDpi dpi(*display);
  if (!dpi.entered()) {
    return error_from_static("O Windows não confirmou o DPI da tela de privacidade.");
  }
  if (!display->prepare_instance()) {
    return error_from_static("Não foi possível preparar a janela de privacidade.");
  }
  if (!display->register_class()) {
    return error_from_static("Não foi possível registrar a janela de privacidade.");
  }
  CoverWindows windows(*display);
  if (auto probed = probe_exclusion(*display, windows, shared); !probed) {
    return probed;
  }
  auto rect = virtual_screen_rect(*display);
  if (!rect) {
    return std::unexpected(rect.error());
  }
  auto window = create_cover_window(*display, windows, {*rect, cover_colour, true}, true);
  if (!window) {
    return std::unexpected(window.error());
  }
  shared.set_close(display->close_poster(*window));
  if (!display->register_hotkey(*window)) {
    return error_from_static(
        "O atalho local Ctrl+Shift+F11 está indisponível. A privacidade não foi ativada.");
  }
  if (!display->start_timer(*window)) {
    return error_from_static("O Windows não confirmou a supervisão da tela de privacidade.");
  }
  if (shared.stop) {
    return error_from_static(cancelled);
  }
  if (auto placed = place_cover_window(*display, *window, *rect); !placed) {
    return placed;
  }
  const bool verified = display->flush() && window_excluded_from_capture(*display, *window) &&
                        interactive_desktop_ready() && virtual_screen_rect(*display) == *rect &&
                        window_covers_rect(*display, *window, *rect);
  if (!verified) {
    return error_from_static(cover_not_excluded_sentence);
  }
  if (shared.stop) {
    return error_from_static(cancelled);
  }
  cover().active = true;
  if (!shared.send_readiness({})) {
    cover().active = false;
    return error_from_static(cancelled);
  }
  return run_cover_loop(*display, windows, shared, *window, *rect);
}

void privacy_thread_main(std::shared_ptr<CoverShared> shared) {
  if (auto run = run_privacy_cover(*shared); !run) {
    shared->send_readiness(std::unexpected(run.error()));
  }
  cover().active = false;
  shared->set_close(nullptr);
  shared->done = true;
}

Result<void> start_cover(PrivacyCover& c) {
  if (privacy_cover_ended_locally) {
    return error_from_static(
        "O atendimento foi encerrado localmente. Aguarde a confirmação antes de ativar a "
        "privacidade novamente.");
  }
  if (c.slot) {
    if (c.active && !c.slot->shared->stop) {
      return {};
    }
    if (!stop_privacy_thread(*c.slot)) {
      return error_from_static("Aguarde o encerramento da privacidade anterior.");
    }
    drop(c.slot);
  }
  auto shared = std::make_shared<CoverShared>();
  try {
    c.slot = RunningCover{shared, std::thread(privacy_thread_main, shared)};
  } catch (const std::system_error&) {
    return error_from_static("Não foi possível iniciar a supervisão da privacidade.");
  }
  std::optional<Result<void>> result;
  wait_for(
      [&] {
        const std::lock_guard lock(shared->mutex);
        result = shared->readiness;
        return result.has_value() || shared->done.load();
      },
      readiness_wait);
  {
    const std::lock_guard lock(shared->mutex);
    result = shared->readiness;
    shared->awaited = false;
  }
  if (result && *result) {
    return {};
  }
  if (stop_privacy_thread(*c.slot)) {
    drop(c.slot);
  }
  if (result) {
    return *result;
  }
  return error_from_static("O Windows não concluiu a ativação da privacidade. Tente novamente.");
}

}  // namespace

Result<void> set_privacy_cover(bool enabled) {
  if (!enabled) {
    hide_privacy_cover();
    if (cover().active) {
      return error_from_static("A tela de privacidade ainda está sendo encerrada.");
    }
    return {};
  }
  PrivacyCover& c = cover();
  const std::lock_guard lock(c.mutex);
  return start_cover(c);
}

void hide_privacy_cover() {
  PrivacyCover& c = cover();
  const std::lock_guard lock(c.mutex);
  if (c.slot && stop_privacy_thread(*c.slot)) {
    drop(c.slot);
  }
}

bool cover_active() { return cover().active; }

}  // namespace kivo::remote

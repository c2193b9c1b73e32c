/*
 * Starts and closes the client edition's tray icon on the platform's resident tray. The menu's
 * choices are stored in tray_command, and presence reports go to tray_icon_present.
 * start_resident_tray waits on the clock for the first presence report, held in an atomic that
 * start and the callback share, and succeeds only if the icon was reported present.
 * close_resident_tray asks the icon to go and polls tray_icon_present for a bounded time.
 */
#include "saved/resident_tray.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/platform.h"
#include "platform/resident_tray.h"
#include "saved/tray_signals.h"

namespace kivo::saved {

namespace {

constexpr std::string_view tray_failure = "Não foi possível criar o ícone do Cliente na bandeja do Windows.";
constexpr auto report_wait = std::chrono::seconds(3);
constexpr auto report_step = std::chrono::milliseconds(10);
constexpr auto close_wait = std::chrono::milliseconds(300);
constexpr auto close_step = std::chrono::milliseconds(5);

// none means no presence report has arrived yet.
enum Report : int { none, absent, present };

platform::TrayDescription description() {
  return {.tip = std::string(tray_tip),
          .menu = {{tray_show_main_window, "Abrir Vimbo"},
                   {tray_end_session, "Encerrar atendimento"},
                   {0, ""},
                   {tray_end_session_and_exit, "Sair e ficar indisponível"}},
          .activate_request = tray_show_main_window};
}

}  // namespace

Result<void> start_resident_tray(base::Clock& clock) {
  platform::ResidentTray* tray = platform::current().tray;
  if (tray == nullptr) return error_from_static(tray_failure);
  // The first report goes to this start; one that comes after it gave up is not waited for.
  auto first = std::make_shared<std::atomic<int>>(none);
  tray->start(description(),
              {.on_request =
                   [](std::uint32_t request) {
                     // The last choice wins until the session watcher takes it.
                     if (request >= tray_show_main_window && request <= tray_end_session_and_exit) {
                       tray_command.store(request, std::memory_order_release);
                     }
                   },
               .on_presence =
                   [first](bool shown) {
                     tray_icon_present.store(shown);
                     int expected = none;
                     // Only the first report is recorded here; later ones only update
                     // tray_icon_present.
                     first->compare_exchange_strong(expected, shown ? present : absent);
                   }});
  const auto deadline = clock.now() + report_wait;
  while (first->load() == none && clock.now() < deadline) clock.sleep_for(report_step);
  int expected = none;
  // When no report came, the exchange stores absent. That succeeds and fails, and a late report
  // can no longer be taken as the first. When a report did come, expected holds it, and only
  // present succeeds.
  if (first->compare_exchange_strong(expected, absent) || expected != present) {
    return error_from_static(tray_failure);
  }
  return {};
}

void close_resident_tray(base::Clock& clock) {
  platform::ResidentTray* tray = platform::current().tray;
  if (tray == nullptr) return;
  tray->close();
  const auto deadline = clock.now() + close_wait;
  // Gives up after 300 ms, about 60 steps of 5 ms, even if the icon is still reported present.
  while (tray_icon_present.load()) {
    if (clock.now() >= deadline) return;
    clock.sleep_for(close_step);
  }
}

}  // namespace kivo::saved

#include "by_hand.h"

#include <cstdio>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "stage.h"
#include "usbipd_stand_in.h"

namespace kivo::e2e {
namespace {

// True while a window of that title is mapped on this process's display.
bool window_shown(const std::string& title) {
  const std::string command =
      "for id in $(xwininfo -root -tree 2>/dev/null | grep -F '\"" + title +
      "\":' | awk '{print $1}'); do xwininfo -id \"$id\" 2>/dev/null | grep -q IsViewable &&"
      " echo shown; done";
  std::FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return true;
  char line[16] = {};
  const bool shown = std::fgets(line, sizeof line, output) != nullptr;
  ::pclose(output);
  return shown;
}

// Both main windows once they show (each edition shows its window once its page is ready), the
// technician's left of the middle and the customer's right of it, as a window manager lets them.
void place_side_by_side() {
  const std::string script = R"(
    width_of() { xwininfo "$@" 2>/dev/null | awk '/Width:/ {print $2}'; }
    shown() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
    screen=$(width_of -root)
    i=0
    until technician=$(shown 'Vimbo Técnico') && [ -n "$technician" ] &&
      customer=$(shown 'Vimbo Cliente') && [ -n "$customer" ]; do
      i=$((i + 1))
      [ "$i" -gt 300 ] && exit 1
      sleep 0.2
    done
    xdotool windowmove "$technician" $((screen / 2 - 16 - $(width_of -id "$technician"))) y
    xdotool windowmove "$customer" $((screen / 2 + 16)) y
  )";
  std::FILE* output = ::popen(script.c_str(), "r");
  if (output != nullptr) ::pclose(output);
}

volatile std::sig_atomic_t asked_to_end = 0;

void on_ending_signal(int) { asked_to_end = 1; }


}  // namespace

void end_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

bool hand_over(Stage& stage) {
  stage.start_editions();
  place_side_by_side();
  const UsbipdStandIn usbipd(stage);
  std::cout << "Both editions are open on " << stage.technician().display << ".\n"
            << "The technician signs in with the demonstration account: e-mail " << stage.email()
            << ", password " << stage.password() << ".\n"
            << "Close both windows, or press Ctrl+C, to end everything." << std::endl;
  // Ends once neither main window has been on screen for two checks in a row (a second), after
  // both had been.
  bool technician_seen = false;
  bool customer_seen = false;
  int closed_checks = 0;
  while (asked_to_end == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool technician_shown = window_shown("Vimbo Técnico");
    const bool customer_shown = window_shown("Vimbo Cliente");
    technician_seen = technician_seen || technician_shown;
    customer_seen = customer_seen || customer_shown;
    const bool closed = technician_seen && customer_seen && !technician_shown && !customer_shown;
    closed_checks = closed ? closed_checks + 1 : 0;
    if (closed_checks >= 2) break;
  }
  std::cout << "Ending both editions and the stage." << std::endl;
  return asked_to_end != 0;
}

}  // namespace kivo::e2e

#include "by_hand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "stage.h"
#include "usbipd_stand_in.h"

namespace kivo::e2e {
namespace {

// A shell command's first line of output.
std::string first_line(const std::string& command) {
  std::FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, output) != nullptr;
  ::pclose(output);
  return read ? line : "";
}

// A main window mapped on this process's display: its id, left edge and width.
struct ShownWindow {
  std::string id;
  int x = 0;
  int width = 0;
};

std::optional<ShownWindow> shown_window(const std::string& title) {
  const std::string line = first_line(
      "id=$(xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1);"
      "[ -n \"$id\" ] && xwininfo -id \"$id\" 2>/dev/null | awk -v id=\"$id\""
      " '/Absolute upper-left X/ {x = $4} /Width:/ {w = $2} END {print id, x, w}'");
  ShownWindow window;
  std::istringstream fields(line);
  if (!(fields >> window.id >> window.x >> window.width)) return std::nullopt;
  return window;
}

// The edition centres its main window when it shows it and when its page changes the window's
// size (the technician's, once signed in); both overlap there. Once one is centred, the two go
// side by side in the middle, the technician's on the left; windows the person moved stay.
void keep_apart(const std::optional<ShownWindow>& technician,
                const std::optional<ShownWindow>& customer, int screen_width) {
  const auto centred = [screen_width](const std::optional<ShownWindow>& window) {
    return window && std::abs(window->x - (screen_width - window->width) / 2) <= 40;
  };
  if (!centred(technician) && !centred(customer)) return;
  const int gap = technician && customer ? 32 : 0;
  const int left = std::max(0, (screen_width - (technician ? technician->width : 0) - gap -
                                (customer ? customer->width : 0)) / 2);
  const auto move = [](const ShownWindow& window, int x) {
    first_line("xdotool windowmove " + window.id + " " + std::to_string(x) + " y");
  };
  if (technician) move(*technician, left);
  if (customer) move(*customer, left + (technician ? technician->width : 0) + gap);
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
  const UsbipdStandIn usbipd(stage);
  const int screen_width =
      std::atoi(first_line("xwininfo -root | awk '/Width:/ {print $2}'").c_str());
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
    const auto technician = shown_window("Vimbo Técnico");
    const auto customer = shown_window("Vimbo Cliente");
    keep_apart(technician, customer, screen_width);
    const bool technician_shown = technician.has_value();
    const bool customer_shown = customer.has_value();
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

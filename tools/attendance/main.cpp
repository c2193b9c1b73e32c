// kivo-attendance: both editions side by side on the whole-attendance stage, inside the
// namespaces tests/e2e/stage.sh runs it in (scripts/run attendance starts it so).
//   kivo-attendance                    on $DISPLAY, for a person to drive
//   kivo-attendance --play             on virtual displays: one USB and one remote attendance
//                                      played through the windows, both displays' pictures of
//                                      each step saved beside the run's logs
// Beside the run's logs it records its namespaces (namespaces.txt) and, once it ended everything,
// what is still there (processes, tunnel interfaces and sockets) as left-behind.txt; it fails
// when anything is.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "by_hand.h"
#include "play.h"
#include "stage.h"

namespace {

namespace fs = std::filesystem;
using kivo::e2e::Stage;

// Writes what the stage left once everything was ended (processes, tunnel interfaces and
// sockets) and answers whether that was nothing.
bool record_left_behind(const Stage& stage, const fs::path& record) {
  std::ofstream out(record, std::ios::trunc);
  bool nothing = true;
  for (const std::string& process : Stage::namespace_processes()) {
    out << "process " << process << "\n";
    nothing = false;
  }
  for (const std::string& tunnel : stage.tunnel_leftovers()) {
    out << "tunnel " << tunnel << "\n";
    nothing = false;
  }
  return nothing;
}

// The namespaces of this run, as /proc names them ("net:[4026532…]"), one a line: once the run
// is over, no process on the machine may be in them.
void record_namespaces(const fs::path& record) {
  std::ofstream out(record, std::ios::trunc);
  for (const char* kind : {"pid", "net", "mnt"}) {
    std::error_code unreadable;
    out << fs::read_symlink(fs::path("/proc/self/ns") / kind, unreadable).string() << "\n";
  }
}

// The editions keep their own homes: an X authority found through the person's home goes with
// them by name.
void keep_display_authority() {
  const char* home = std::getenv("HOME");
  if (std::getenv("XAUTHORITY") != nullptr || home == nullptr) return;
  const fs::path authority = fs::path(home) / ".Xauthority";
  if (fs::exists(authority)) ::setenv("XAUTHORITY", authority.c_str(), 1);
}

int usage() {
  std::cerr << "usage: kivo-attendance [--play]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool play = !arguments.empty() && arguments.front() == "--play";
  if (arguments.size() != (play ? 1u : 0u)) return usage();
  const std::string run = play ? "play" : "by-hand";
  if (play) {
    ::unsetenv("KIVO_E2E_DISPLAY");
  } else {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      std::cerr << "kivo-attendance: no DISPLAY to open the windows on\n";
      return 2;
    }
    ::setenv("KIVO_E2E_DISPLAY", display, 1);
    keep_display_authority();
    kivo::e2e::end_on_signals();
  }
  int status = 0;
  try {
    Stage stage(run);
    record_namespaces(stage.evidence_file("namespaces.txt"));
    // Asked to end by the stage, which is ending everything of the namespaces meanwhile.
    bool ending_stage = false;
    try {
      if (play) {
        kivo::e2e::play_attendances(stage);
        std::cout << "Both attendances played." << std::endl;
      } else {
        ending_stage = kivo::e2e::hand_over(stage);
      }
    } catch (const std::exception& failure) {
      std::cerr << "kivo-attendance: " << failure.what() << std::endl;
      status = 1;
    }
    stage.stop_all();
    const fs::path record = stage.evidence_file("left-behind.txt");
    if (!ending_stage && !record_left_behind(stage, record)) {
      std::cerr << "kivo-attendance: left in the namespaces, see " << record << std::endl;
      status = 1;
    }
  } catch (const std::exception& failure) {
    std::cerr << "kivo-attendance: " << failure.what() << std::endl;
    status = 1;
  }
  return status;
}

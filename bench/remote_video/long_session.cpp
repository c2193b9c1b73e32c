/*
 * Runs a long session with each end in a process of its own and tracks their memory.
 * run_long_session starts this same program twice with --end, the client a second before the
 * technician. It prints both resident sizes each minute against the first minute's, then waits for
 * both to exit. run_end is what each of those processes runs: it streams until its time is up or
 * the session ends, then prints its frame counters.
 */
#include "long_session.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "child_process.h"
#include "session_ends.h"

namespace kivo::bench {
namespace {

std::string settings_word(const remote::StreamSettings& s) {
  return s.mode == remote::StreamMode::manual ? "manual" : "auto";
}

// Binary megabytes: 52,428,800 bytes give 50.0.
double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

void run_long_session(const remote::StreamSettings& settings, int minutes) {
  const int seconds = minutes * 60;
  const std::string self = "/proc/self/exe";
  char path[4096] = {};
  // readlink writes no terminating null, so only `length` bytes are taken; if it fails, the link's
  // own path is run.
  const auto length = readlink(self.c_str(), path, sizeof path - 1);
  const std::string program = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : self;
  const std::vector<std::string> common = {"--settings", settings_word(settings), "--seconds",
                                           std::to_string(seconds + 20)};
  auto arguments = [&](const char* role) {
    std::vector<std::string> a = {"--end", role};
    a.insert(a.end(), common.begin(), common.end());
    return a;
  };
  // Flushed so that what this process printed before comes ahead of the children's output on the
  // shared standard output.
  std::fflush(stdout);
  ChildProcess client = ChildProcess::spawn(program, arguments("client"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ChildProcess technician = ChildProcess::spawn(program, arguments("technician"));
  std::printf("long session, %s 1920x1080 30 fps, %d minutes: resident memory each minute\n",
              settings_word(settings).c_str(), minutes);
  std::uint64_t first_client = 0;
  std::uint64_t first_technician = 0;
  for (int minute = 1; minute <= minutes; ++minute) {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    const std::uint64_t c = resident_bytes(client.pid());
    const std::uint64_t t = resident_bytes(technician.pid());
    if (minute == 1) {
      first_client = c;
      first_technician = t;
    }
    std::printf("  minute %2d: customer %.1f MB (%+.2f), technician %.1f MB (%+.2f)\n", minute,
                megabytes(c), megabytes(c) - megabytes(first_client), megabytes(t),
                megabytes(t) - megabytes(first_technician));
    std::fflush(stdout);
  }
  // The ends print their counters when their time is up.
  for (int i = 0; i < 600 && (client.running() || technician.running()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int run_end(const std::string& role, const remote::StreamSettings& settings, int seconds) {
  try {
    SessionEnd end(role, settings);
    if (!end.wait_streaming(std::chrono::seconds(60))) {
      std::printf("  %s: the session did not start\n", role.c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    auto session = end.session();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds) &&
           session->is_active()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %s: %llu frames (%.1f a second), %llu acknowledged late, %.1f MB resident at "
                "the end%s\n",
                role.c_str(), static_cast<unsigned long long>(session->frames.load()),
                static_cast<double>(session->frames.load()) / elapsed,
                static_cast<unsigned long long>(session->late_acks.load()),
                megabytes(resident_bytes(0)),
                session->is_active() ? "" : " (the session had ended: the other end stopped first)");
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::printf("  %s: %s\n", role.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace kivo::bench

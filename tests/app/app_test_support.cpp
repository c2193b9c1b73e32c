/*
 * Test doubles and builders for the shell tests. ManualRuntime keeps spawned tasks in a queue
 * under a mutex and runs them only when the test calls run_pending. FakeMessageBoxes records each
 * box it is shown and replays answers queued in advance, and FakeBrowser records each URL it is
 * asked to open. make_shell registers the application states on a new shell and only then builds
 * the session lifecycle over them, so every state is in place before build_session_lifecycle reads
 * them. sign_in feeds a fixed technician reply into an AuthState at the installed clock's time and
 * throws if the gate stays closed afterwards.
 */
#include "app_test_support.h"

#include <stdexcept>

#include "account/auth_state.h"
#include "app/session_services.h"
#include "app/startup_gate.h"
#include "base/clock.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "platform/platform.h"
#include "remote/remote_state.h"
#include "remote/viewer_window_state.h"
#include "saved/saved_state.h"
#include "update/update_state.h"

namespace kivo::app::test {

// Once shutdown has run, a new task is dropped without notice.
void ManualRuntime::spawn(std::move_only_function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stop_.stop_requested()) return;
  queue_.push_back(std::move(task));
}

// The queue is swapped out under the lock and destroyed after the lock is released, so the dropped
// tasks' captures are destroyed without mutex_ held.
void ManualRuntime::shutdown() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    dropped.swap(queue_);
  }
}

// The lock is released while each task runs, so a task can spawn more. Those run in the same call,
// first in, first out.
std::size_t ManualRuntime::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    ++ran;
  }
}

std::size_t ManualRuntime::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Every box is recorded. When no answer is queued, show returns closed.
platform::MessageAnswer FakeMessageBoxes::show(const platform::MessageBox& box) {
  std::lock_guard lock(mutex_);
  shown_.push_back(box);
  if (answers_.empty()) return platform::MessageAnswer::closed;
  const auto answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void FakeMessageBoxes::answer_next(platform::MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

std::vector<platform::MessageBox> FakeMessageBoxes::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool FakeBrowser::open_url(std::string_view url) {
  opened.emplace_back(url);
  return accepts;
}

// The edition cell is write-once, so it is emptied before setting. The destructor empties it again
// so the next test can set its own.
EditionScope::EditionScope(core::Edition edition) {
  core::test_hooks::reset_edition_for_tests();
  core::set_edition(edition);
}

EditionScope::~EditionScope() { core::test_hooks::reset_edition_for_tests(); }

// Throws, so a fixture that cannot be built fails the test instead of handing back null.
std::shared_ptr<pairing::PairingState> test_pairing_state(core::Edition edition) {
  auto state = pairing::new_pairing_state(core::edition_word(edition));
  if (!state) throw std::runtime_error(state.error().sentence());
  return *state;
}

std::shared_ptr<Shell> make_shell(core::Edition edition, Runtime& runtime) {
  auto saved = std::make_shared<saved::SavedMachinesState>();
  // The saved-machines state is labelled with the same edition word as the pairing state, and the
  // remote-desktop hooks are left empty.
  saved->edition = std::string(core::edition_word(edition));
  return make_shell(edition, runtime, test_pairing_state(edition), std::move(saved),
                    pairing::RemoteDesktop{});
}

std::shared_ptr<Shell> make_shell(core::Edition edition, Runtime& runtime,
                                  std::shared_ptr<pairing::PairingState> pairing,
                                  std::shared_ptr<saved::SavedMachinesState> saved,
                                  const pairing::RemoteDesktop& remote) {
  auto shell = std::make_shared<Shell>(edition, runtime);
  auto& states = shell->states;
  states.manage("ResidentMode", std::make_shared<ResidentMode>());
  states.manage("SavedMachinesState", std::move(saved));
  states.manage("StartupGate", std::make_shared<StartupGate>());
  states.manage("UpdateState", std::make_shared<update::UpdateState>());
  states.manage("AuthState", std::make_shared<account::AuthState>());
  states.manage("RemoteState", std::make_shared<remote::RemoteState>());
  states.manage("ViewerWindowState", std::make_shared<remote::ViewerWindowState>());
  states.manage("PairingState", std::move(pairing));
  // The lifecycle is built last, over the states just registered.
  shell->lifecycle = build_session_lifecycle(states, remote);
  return shell;
}

// The main window is hidden and undecorated. The viewer, when requested, is hidden too.
platform::HostConfig test_host_config(bool with_viewer) {
  platform::HostConfig config;
  config.identifier = "com.kivousb.desktop";
  platform::WindowSpec main;
  main.label = "main";
  main.page = "index.html";
  main.visible = false;
  main.decorations = false;
  config.windows.push_back(main);
  if (with_viewer) {
    platform::WindowSpec viewer;
    viewer.label = "remote-viewer";
    viewer.page = "remote.html";
    viewer.visible = false;
    config.windows.push_back(viewer);
  }
  return config;
}

void sign_in(account::AuthState& auth) {
  const nlohmann::json reply = {
      {"technician", {{"name", "Ana Souza"}, {"email", "ana@example.com"}}}};
  const auto* clock = platform::current().clock;
  // Without an installed clock the login time is 0, which apply_auth_reply refuses (see the
  // refused-time cases), so the throw below fires.
  const std::int64_t now = clock != nullptr ? clock->unix_seconds() : 0;
  (void)account::apply_auth_reply(auth, reply, now, account::auth_generation(auth));
  if (!account::require_technician_session(auth)) {
    throw std::runtime_error("the test technician could not sign in");
  }
}

}  // namespace kivo::app::test

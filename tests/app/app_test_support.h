// What the shell's tests share: a runtime whose tasks run when the test says, fake message
// boxes and browser, a shell with the eight application states, the host configuration of the
// two windows, and a signed-in technician.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "account/auth_state.h"
#include "app/runtime.h"
#include "app/shell.h"
#include "core/edition.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "platform/browser.h"
#include "platform/host.h"
#include "platform/message_box.h"

namespace kivo::saved {
struct SavedMachinesState;
}

namespace kivo::app::test {

// Tasks wait in a queue until the test runs them on its own thread.
class ManualRuntime final : public Runtime {
 public:
  void spawn(std::move_only_function<void()> task) override;
  std::stop_token stop_token() const override { return stop_.get_token(); }
  void shutdown() override;

  // Runs the queued tasks, and those they queue, until none is left; how many ran.
  std::size_t run_pending();
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  std::stop_source stop_;
};

class FakeMessageBoxes final : public platform::MessageBoxes {
 public:
  platform::MessageAnswer show(const platform::MessageBox& box) override;

  void answer_next(platform::MessageAnswer answer);
  std::vector<platform::MessageBox> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::MessageBox> shown_;
  std::deque<platform::MessageAnswer> answers_;
};

class FakeBrowser final : public platform::Browser {
 public:
  bool open_url(std::string_view url) override;

  bool accepts = true;
  std::vector<std::string> opened;
};

// The edition in the write-once cell while it lives; the cell is emptied afterwards.
class EditionScope {
 public:
  explicit EditionScope(core::Edition edition);
  ~EditionScope();
  EditionScope(const EditionScope&) = delete;
  EditionScope& operator=(const EditionScope&) = delete;
};

std::shared_ptr<pairing::PairingState> test_pairing_state(core::Edition edition);

// A shell of the edition with the eight states registered in start-up's order.
std::shared_ptr<Shell> make_shell(core::Edition edition, Runtime& runtime);
// The same over the given pairing and saved-machines states and remote-desktop hooks.
std::shared_ptr<Shell> make_shell(core::Edition edition, Runtime& runtime,
                                  std::shared_ptr<pairing::PairingState> pairing,
                                  std::shared_ptr<saved::SavedMachinesState> saved,
                                  const pairing::RemoteDesktop& remote);

// The hidden main window and, when asked, the viewer window; no scheme handler.
platform::HostConfig test_host_config(bool with_viewer = true);

// Signs a technician in on the installed platform's clock; the gate then passes.
void sign_in(account::AuthState& auth);

}  // namespace kivo::app::test

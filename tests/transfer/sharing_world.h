// Both ends of one remote session's data channel in this process, inside the test's network
// namespace: a customer session (10.78.5.1) whose data-channel worker listens on port 3243, a
// technician session (10.78.5.2) held by a RemoteState, both with remote control ready. The
// technician's barriers are answered at once, the injected input lands in a fake, and each side
// has a clipboard of its own, chosen by the thread that reaches it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tcp.h"
#include "remote/remote_session.h"
#include "remote/remote_state.h"
#include "support/fake_input_injector.h"
#include "support/fake_normal_user.h"
#include "support/fake_screen_capture.h"
#include "support/temp_platform.h"
#include "transfer/sharing_clipboard.h"

namespace kivo::transfer::testing {

// One side's clipboard. A copy key (Ctrl+C or Ctrl+X) injected on the customer's side makes its
// "application" put the prepared content there, as the next read of the sequence number finds.
struct FakeBoard {
  std::optional<std::string> text;
  std::vector<std::filesystem::path> files;
  std::uint32_t sequence = 1;
  // What the application puts on the clipboard when it copies; nothing: it copies nothing.
  std::optional<std::optional<std::string>> on_copy_text;
  std::vector<std::filesystem::path> on_copy_files;
  std::size_t text_writes = 0;
};

// Whether a duplicate of a connection is registered, read under its lock.
bool has_registered_socket(TransferState& transfer);

// Waits in real time, generously for a loaded machine, until condition holds; its last answer.
bool eventually(const std::function<bool()>& condition);

class FakeClipboards {
 public:
  explicit FakeClipboards(test_support::FakeInputInjector& input) : input_(input) {}
  SharingClipboard clipboard();
  // The board of the calling thread's side.
  FakeBoard& board();
  FakeBoard& customer() { return customer_; }
  FakeBoard& technician() { return technician_; }
  std::mutex& mutex() { return mutex_; }

  // Marks the calling thread as working for the customer (its worker) or the technician.
  static void mark_customer_thread(bool customer);

 private:
  void apply_copy_keys();

  test_support::FakeInputInjector& input_;
  std::mutex mutex_;
  FakeBoard customer_;
  FakeBoard technician_;
  std::size_t inputs_seen_ = 0;
};

class SharingWorld {
 public:
  // own_clipboards false: both sides reach the platform's clipboard, as the program does.
  explicit SharingWorld(test_support::TestClock clock = test_support::TestClock::system,
                        bool own_clipboards = true);
  ~SharingWorld();
  SharingWorld(const SharingWorld&) = delete;
  SharingWorld& operator=(const SharingWorld&) = delete;

  static bool in_namespace();

  // Binds the customer's data listener and starts its worker.
  void start_customer_worker();
  // Ends the customer's session and waits for its worker.
  void stop_customer_worker();
  // Answers every barrier the technician's session sends.
  void answer_barriers();
  // Waits until the technician's transfer is no longer working.
  bool technician_settled();
  bool customer_settled();
  // Waits until every technician worker has ended (its journal record written).
  bool workers_done();

  std::filesystem::path downloads() const { return platform.root() / "Downloads"; }
  // A file of the given bytes under the test's folder; its path.
  std::filesystem::path local_file(const std::string& name, const std::string& bytes) const;
  // Every entry below Downloads/Vimbo.
  std::vector<std::filesystem::path> received_entries() const;

  // Journal lines as "stage outcome reason count".
  std::vector<std::string> records() const;
  // Only the "remote.sharing" ones.
  std::vector<std::string> sharing_records() const;
  // Every injected keyboard and mouse event, as "key 2E down" / "mouse 8001" words.
  std::vector<std::string> injected() const;

  test_support::TempPlatform platform;
  test_support::FakeInputPlatform input;
  test_support::FakeCapturePlatform desktop;
  // The desktop user whose rights the files use; the received files land in downloads().
  test_support::FakeNormalUser desktop_user;
  FakeClipboards clipboards{input.input};
  std::optional<ScopedSharingClipboard> installed_clipboard;
  remote::RemoteState technician_state;
  std::shared_ptr<remote::RemoteSession> technician;
  std::shared_ptr<remote::RemoteSession> customer;
  // Starts technician workers on threads marked for the technician; when refuse is set, refuses.
  std::shared_ptr<std::atomic<bool>> refuse_threads = std::make_shared<std::atomic<bool>>(false);
  // Technician workers still running.
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);

 private:
  std::thread customer_worker_;
  std::thread barrier_answerer_;
  std::atomic<bool> stop_{false};
};

// A test whose world runs: barriers answered, the customer's worker listening. Skipped outside
// the test namespace.
class RunningWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  // Waits for the technician's workers and the customer's record: the technician's status.
  SharingStatus settle();
  SharingStatus customer_status();

  std::optional<SharingWorld> world;
};

}  // namespace kivo::transfer::testing

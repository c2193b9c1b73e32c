/*
 * Test support that puts both ends of one remote session in a single process. SharingWorld builds
 * a technician and a customer RemoteSession over one shared services object, marks both as
 * connected, and places the technician in technician_state. The services' start_thread counts
 * running workers and can be told to refuse. FakeClipboards gives each side its own FakeBoard,
 * chosen by a thread-local flag. The customer's worker thread sets that flag, and every thread
 * from the services clears it. A test calls answer_barriers, then start_customer_worker, then
 * polls the settle helpers. The destructor finishes both sessions before waiting for the workers
 * and joining the threads.
 */
#include "sharing_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <variant>

#include "remote/channel_kind.h"
#include "remote/channel_socket.h"
#include "platform/platform.h"
#include "remote/control_queue.h"
#include "support/journal_records.h"
#include "transfer/data_worker.h"
#include "vpn/ipv4.h"

namespace kivo::transfer::testing {
namespace {

using namespace std::chrono_literals;

// Each thread has its own copy, starting false. Any unmarked thread, including the test body,
// therefore reaches the technician's board.
thread_local bool on_customer = false;

// Both sides get the same interface name, session id and 32 credential bytes. Their local and peer
// addresses are swapped, so each side names the other as its peer.
remote::RemoteStartParams params(std::string_view role, bool technician) {
  remote::RemoteStartParams out;
  out.interface_name = "KivoTest";
  out.session_id = "0123456789abcdef0123456789abcdef";
  out.role = std::string(role);
  out.credential = base::Secret(32);
  for (std::size_t i = 0; i < 32; ++i) out.credential.data()[i] = static_cast<std::uint8_t>(i + 1);
  out.local_address = *vpn::parse_ipv4(technician ? "10.78.5.2" : "10.78.5.1");
  out.peer_address = *vpn::parse_ipv4(technician ? "10.78.5.1" : "10.78.5.2");
  return out;
}

// Sets by hand what a connected session would show: both ready flags, one frame, a "connected"
// status, and a capture layout written under its mutex.
void make_ready(remote::RemoteSession& session) {
  session.video_ready.store(true);
  session.control_ready.store(true);
  session.frames.store(1);
  session.set_status("connected");
  std::lock_guard lock(session.capture_layout_mutex);
  session.capture_layout = remote::CaptureLayout{0, 0, 1920, 1080, 1280, 720};
}

}  // namespace

bool has_registered_socket(TransferState& transfer) {
  std::lock_guard lock(transfer.socket_mutex);
  return transfer.registered_socket.has_value();
}

// Polls up to 3000 times with 10 ms sleeps, about 30 s in all. It then asks once more, so a
// condition that turns true during the last sleep still counts.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

void FakeClipboards::mark_customer_thread(bool customer) { on_customer = customer; }

FakeBoard& FakeClipboards::board() { return on_customer ? customer_ : technician_; }

// Walks only the events delivered since the last call, with inputs_seen_ keeping the position, so
// each key press copies at most once. A key-down of C or X copies only when the customer's board
// has something prepared. It always writes the customer's board, whichever thread polls. Each copy
// bumps the sequence, which is how a reader notices it.
void FakeClipboards::apply_copy_keys() {
  const auto delivered = input_.delivered();
  for (; inputs_seen_ < delivered.size(); ++inputs_seen_) {
    const auto* key = std::get_if<platform::KeyboardInput>(&delivered[inputs_seen_]);
    if (key == nullptr || (key->flags & platform::key_up) != 0) continue;
    if (key->scan != 0x2E && key->scan != 0x2D) continue;  // C and X
    if (!customer_.on_copy_text && customer_.on_copy_files.empty()) continue;
    // When only files were prepared, the outer optional is empty and the text becomes empty, the
    // same as an explicit nullopt.
    customer_.text = customer_.on_copy_text.value_or(std::nullopt);
    customer_.files = customer_.on_copy_files;
    ++customer_.sequence;
  }
}

// Each callback locks mutex_ and then uses board(), so the side it touches depends on the calling
// thread, not on who built the clipboard. Writing text clears files and writing files clears text;
// each bumps the sequence, and only text writes are counted.
SharingClipboard FakeClipboards::clipboard() {
  SharingClipboard out;
  out.read_files = [this]() -> Result<std::vector<std::filesystem::path>> {
    std::lock_guard lock(mutex_);
    return board().files;
  };
  out.read_text = [this]() -> Result<std::optional<std::string>> {
    std::lock_guard lock(mutex_);
    return board().text;
  };
  out.write_text = [this](std::string_view text) -> Result<void> {
    std::lock_guard lock(mutex_);
    FakeBoard& b = board();
    b.text = std::string(text);
    b.files.clear();
    ++b.sequence;
    ++b.text_writes;
    return {};
  };
  out.write_files = [this](std::span<const std::filesystem::path> paths) -> Result<void> {
    std::lock_guard lock(mutex_);
    FakeBoard& b = board();
    b.files.assign(paths.begin(), paths.end());
    b.text.reset();
    ++b.sequence;
    return {};
  };
  // Copy keys are applied before the sequence is read, so a copy injected on the customer's side
  // shows up on the customer's next poll.
  out.sequence_number = [this] {
    std::lock_guard lock(mutex_);
    apply_copy_keys();
    return board().sequence;
  };
  return out;
}

// The downloads and local folders are created and the downloads path set before either session
// exists. The desktop user is installed as the platform's normal user.
SharingWorld::SharingWorld(test_support::TestClock clock, bool own_clipboards) : platform(clock) {
  // With own_clipboards false nothing is installed, and both sides share the platform's clipboard.
  if (own_clipboards) installed_clipboard.emplace(clipboards.clipboard());
  std::filesystem::create_directories(downloads());
  std::filesystem::create_directories(platform.root() / "local");
  platform.folders().downloads_path = downloads();
  desktop_user.desktop = platform::FileUser{1000, 1000, {1000}, platform.root()};
  platform::current().normal_user = &desktop_user;
  remote::RemoteServices services = remote::default_remote_services();
  // The shared flags are captured by value, so worker threads keep them alive on their own. A
  // refused start returns the error without counting. A started one counts up before its thread
  // exists and down after body returns, so running stays above zero until every started body has
  // ended.
  services.start_thread = [refuse = refuse_threads, running = running](
                              std::function<void()> body) -> Result<std::thread> {
    if (refuse->load()) return error_from_static(remote::thread_start_failed_sentence);
    running->fetch_add(1);
    return std::thread([body = std::move(body), running] {
      // Every thread started through these services answers for the technician's board.
      FakeClipboards::mark_customer_thread(false);
      body();
      running->fetch_sub(1);
    });
  };
  // Both sessions get this one services object, so thread starts from the customer's session are
  // counted and can be refused too.
  auto shared = std::make_shared<const remote::RemoteServices>(std::move(services));
  technician = std::make_shared<remote::RemoteSession>(params("technician", true), shared);
  customer = std::make_shared<remote::RemoteSession>(params("client", false), shared);
  make_ready(*technician);
  make_ready(*customer);
  // The technician session is stored in technician_state under its slot lock.
  std::lock_guard slot(technician_state.slot_mutex);
  technician_state.session = technician;
}

// stop_ ends the barrier answerer's loop within one 20 ms pop. Both sessions are finished before
// the waits and joins below.
SharingWorld::~SharingWorld() {
  stop_.store(true);
  remote::finish_remote_session(*technician, "stopped", std::nullopt);
  remote::finish_remote_session(*customer, "stopped", std::nullopt);
  EXPECT_TRUE(technician_settled());
  EXPECT_TRUE(eventually([&] { return running->load() == 0; }));
  if (customer_worker_.joinable()) customer_worker_.join();
  if (barrier_answerer_.joinable()) barrier_answerer_.join();
}

// Binds a listener with port 0 on one fixed IPv4 address. A failed bind is taken to mean the test
// runs outside its network namespace.
bool SharingWorld::in_namespace() {
  return platform::TcpListener::bind(0x0A4E0501, 0, 1).has_value();
}

// The listener is bound on the caller's thread, so a bind failure fails the test there and
// ASSERT_TRUE returns before any thread starts. The worker marks itself as the customer before
// running the listener.
void SharingWorld::start_customer_worker() {
  auto listener = remote::bind_channel_listener(*customer, remote::data_port);
  ASSERT_TRUE(listener) << listener.error().sentence();
  customer_worker_ = std::thread([session = customer, listener = std::move(*listener)]() mutable {
    FakeClipboards::mark_customer_thread(true);
    run_sharing_listener(session, std::move(listener));
  });
}

// The customer's session is finished first, and only then is its worker thread joined.
void SharingWorld::stop_customer_worker() {
  remote::finish_remote_session(*customer, "stopped", std::nullopt);
  if (customer_worker_.joinable()) customer_worker_.join();
}

// The sender is installed under control_sender_mutex before the thread starts. The answerer stores
// each popped barrier's id in acked_barrier_id at once and drops every other control message. It
// polls every 20 ms so it sees stop_, and returns as soon as the queue reports closed.
void SharingWorld::answer_barriers() {
  auto queue = remote::make_control_queue();
  {
    std::lock_guard lock(technician->control_sender_mutex);
    technician->control_sender.emplace(std::move(queue.sender));
  }
  barrier_answerer_ = std::thread([this, receiver = std::move(queue.receiver)] {
    while (!stop_.load()) {
      auto popped = receiver.pop(base::system_clock(), 20ms);
      if (popped.kind == remote::ControlPop::Kind::closed) return;
      if (popped.request &&
          std::holds_alternative<remote::ControlBarrier>(popped.request->message)) {
        technician->acked_barrier_id.store(popped.request->id);
      }
    }
  });
}

// Only "working" counts as unsettled; any other state ends the wait.
bool SharingWorld::technician_settled() {
  return eventually([&] { return sharing_status_snapshot(technician->transfer).state != "working"; });
}

bool SharingWorld::workers_done() {
  return eventually([&] { return running->load() == 0; });
}

bool SharingWorld::customer_settled() {
  return eventually([&] { return sharing_status_snapshot(customer->transfer).state != "working"; });
}

// An existing file of that name is truncated. The path is returned whether or not the write
// succeeded.
std::filesystem::path SharingWorld::local_file(const std::string& name,
                                               const std::string& bytes) const {
  const auto path = platform.root() / "local" / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Returns an empty list while the received folder does not exist. Otherwise it lists every file
// and directory below that folder, in the iterator's unspecified order.
std::vector<std::filesystem::path> SharingWorld::received_entries() const {
  std::vector<std::filesystem::path> out;
  const auto base = downloads() / "Vimbo";
  if (!std::filesystem::exists(base)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    out.push_back(entry.path());
  }
  return out;
}

// Each record becomes four space-separated words, with "-" for a null reason or count. For
// example, stage S, outcome O, no reason and count 3 gives "S O - 3".
std::vector<std::string> SharingWorld::records() const {
  std::vector<std::string> out;
  for (const auto& r : test_support::journal_records(platform)) {
    out.push_back(r["stage"].get<std::string>() + " " + r["outcome"].get<std::string>() + " " +
                  (r["reasonCode"].is_null() ? "-" : r["reasonCode"].get<std::string>()) + " " +
                  (r["count"].is_null() ? "-" : std::to_string(r["count"].get<std::uint64_t>())));
  }
  return out;
}

// The prefix includes the trailing space, so a stage that merely begins with those letters but is
// longer does not match.
std::vector<std::string> SharingWorld::sharing_records() const {
  std::vector<std::string> out;
  for (const auto& record : records()) {
    if (record.starts_with("remote.sharing ")) out.push_back(record);
  }
  return out;
}

// A key is shown as its scan code in two hex digits plus up or down. A mouse event is shown as its
// flags in four hex digits, with dx and dy only when the move flag is set. Any event that is not
// keyboard input is read as mouse input.
std::vector<std::string> SharingWorld::injected() const {
  std::vector<std::string> out;
  for (const auto& event : input.input.delivered()) {
    if (const auto* key = std::get_if<platform::KeyboardInput>(&event)) {
      char word[32];
      std::snprintf(word, sizeof word, "key %02X %s", key->scan,
                    (key->flags & platform::key_up) ? "up" : "down");
      out.emplace_back(word);
    } else {
      const auto& mouse = std::get<platform::MouseInput>(event);
      char word[48];
      if ((mouse.flags & platform::mouse_move) != 0) {
        std::snprintf(word, sizeof word, "mouse %04X %d %d", mouse.flags, mouse.dx, mouse.dy);
      } else {
        std::snprintf(word, sizeof word, "mouse %04X", mouse.flags);
      }
      out.emplace_back(word);
    }
  }
  return out;
}

// GTEST_SKIP returns from SetUp and leaves world empty. Otherwise barriers are answered before the
// customer's worker starts.
void RunningWorld::SetUp() {
  if (!SharingWorld::in_namespace()) GTEST_SKIP() << "needs the test namespace";
  world.emplace();
  world->answer_barriers();
  world->start_customer_worker();
}

// Waits for both the technician's workers to end and the customer's side to leave "working" before
// reading the technician's status.
SharingStatus RunningWorld::settle() {
  EXPECT_TRUE(world->workers_done());
  EXPECT_TRUE(world->customer_settled());
  return sharing_status_snapshot(world->technician->transfer);
}

SharingStatus RunningWorld::customer_status() {
  return sharing_status_snapshot(world->customer->transfer);
}

}  // namespace kivo::transfer::testing

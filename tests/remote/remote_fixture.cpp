/*
 * Builds valid start parameters and gives services long read limits. It also supplies a gated side
 * and a process-wide count of started thread bodies, so a test can hold a session thread and later
 * wait for every one of them to return.
 */
#include "remote_fixture.h"

#include "remote/remote_session.h"

namespace kivo::remote::testing {

RemoteStartParams start_params(std::string_view role, std::string_view session_id, bool swap) {
  RemoteStartParams params;
  params.interface_name = "KivoTest";
  params.session_id = std::string(session_id);
  params.role = std::string(role);
  params.credential = base::Secret(32);
  for (std::size_t i = 0; i < 32; ++i) params.credential.data()[i] = static_cast<std::uint8_t>(i + 1);
  params.local_address = *vpn::parse_ipv4(swap ? "10.78.5.2" : "10.78.5.1");
  params.peer_address = *vpn::parse_ipv4(swap ? "10.78.5.1" : "10.78.5.2");
  return params;
}

RemoteServices with_patient_reads(RemoteServices services) {
  services.channel_read_timeout = patient_read;
  services.reply_read_limit = patient_read;
  return services;
}

void HeldSide::open_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = true;
  opened_.notify_all();
}

void HeldSide::close_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = false;
}

void HeldSide::set_result(Result<void> result) {
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
}

// Waits for the session to go inactive before checking the gate, so a closed gate delays only what
// follows the end. Each call returns a copy of result_.
Result<void> HeldSide::run(const std::shared_ptr<RemoteSession>& session) {
  session->wait_until_inactive();
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [&] { return gate_open_; });
  return result_;
}

namespace {

struct CountedThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

CountedThreads& counted() {
  static CountedThreads threads;
  return threads;
}

}  // namespace

// Counts before starting so that a body which returns at once cannot decrement first and push
// running below zero; a failed start takes its count back.
Result<std::thread> start_counted_thread(std::function<void()> body) {
  CountedThreads& threads = counted();
  {
    std::lock_guard lock(threads.mutex);
    ++threads.running;
  }
  // threads refers to a function-local static, so the body may use it after this call returns.
  auto started = start_system_thread([&threads, body = std::move(body)] {
    body();
    std::lock_guard lock(threads.mutex);
    --threads.running;
    threads.ended.notify_all();
  });
  if (!started) {
    std::lock_guard lock(threads.mutex);
    --threads.running;
  }
  return started;
}

bool settle_counted_threads() {
  CountedThreads& threads = counted();
  std::unique_lock lock(threads.mutex);
  // False if bodies are still running after 30 s.
  return threads.ended.wait_for(lock, std::chrono::seconds(30),
                                [&] { return threads.running == 0; });
}

RemoteServices held_services(const std::shared_ptr<HeldSide>& side) {
  RemoteServices services = default_remote_services();
  services.start_thread = start_counted_thread;
  // The technician side reuses the same lambda, so both roles run the one held side.
  services.run_client_side = [side](const auto& session) { return side->run(session); };
  services.run_technician_side = services.run_client_side;
  services.prepare_firewall = [] { return Result<void>{}; };
  services.program_path = [] { return Result<std::string>("/opt/kivo/kivo-cliente"); };
  services.run_script = [](std::string_view, core::FixedText, std::string_view, base::Duration) {
    return Result<std::string>("");
  };
  return services;
}

}  // namespace kivo::remote::testing

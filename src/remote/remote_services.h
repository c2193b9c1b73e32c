// What a remote session reaches outside its own record, as seams that tests replace: the two
// sides a session thread runs, the starting of threads, and the listener's firewall steps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "remote/channel_socket.h"
#include "remote/control_session.h"
#include "remote/firewall_rule.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::string_view thread_start_failed_sentence =
    "Não foi possível iniciar o acesso remoto.";

// Runs body on a new thread; the operating system's refusal is thread_start_failed_sentence.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;

struct RemoteServices {
  // The customer's side (listener and video sender) and the technician's (video receiver); each
  // returns once the session has ended.
  std::function<Result<void>(const std::shared_ptr<RemoteSession>&)> run_client_side;
  std::function<Result<void>(const std::shared_ptr<RemoteSession>&)> run_technician_side;
  ThreadStarter start_thread;

  // The listener's firewall steps: the firewall's preparation, the running program's canonical
  // path, and the trusted PowerShell runner.
  std::function<Result<void>()> prepare_firewall;
  std::function<Result<std::string>()> program_path;
  ScriptRunner run_script;

  // How long the session's readers wait for the other side once a channel is open: the read
  // time-out of the video and control channels, and the technician's wait for the customer's
  // next reply.
  std::chrono::milliseconds channel_read_timeout = channel_receive_timeout;
  std::chrono::milliseconds reply_read_limit = reply_read_timeout;
};

// The program's own: the real sides, std::thread, the USB area's firewall preparation,
// /proc/self/exe resolved and core::run_powershell_script.
RemoteServices default_remote_services();

// std::thread, a refusal by the system turned into an error.
Result<std::thread> start_system_thread(std::function<void()> body);

}  // namespace kivo::remote

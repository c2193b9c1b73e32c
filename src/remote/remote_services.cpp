#include "remote/remote_services.h"

#include <filesystem>
#include <system_error>

#include "core/powershell.h"
#include "remote/remote_session.h"
#include "remote/remote_state.h"

namespace kivo::remote {
namespace {

inline constexpr std::string_view unidentified_program_sentence =
    "O aplicativo remoto não pôde ser identificado.";

// The side of a session that has nothing to run yet: it holds until the session ends.
Result<void> hold_until_ended(const std::shared_ptr<RemoteSession>& session) {
  session->wait_until_inactive();
  return {};
}

Result<std::string> running_program_path() {
  std::error_code error;
  const auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return error_from_static(unidentified_program_sentence);
  return path.string();
}

}  // namespace

Result<std::thread> start_system_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return error_from_static(thread_start_failed_sentence);
  }
}

RemoteServices default_remote_services() {
  RemoteServices services;
  services.run_client_side = hold_until_ended;
  services.run_technician_side = hold_until_ended;
  services.start_thread = start_system_thread;
  services.prepare_firewall = [] { return Result<void>{}; };
  services.program_path = running_program_path;
  services.run_script = [](std::string_view script, core::FixedText stage, std::string_view label,
                           base::Duration limit) {
    return core::run_powershell_script(script, stage, label, limit);
  };
  return services;
}

RemoteState::RemoteState() : RemoteState(default_remote_services()) {}

RemoteState::RemoteState(RemoteServices services_in)
    : services(std::make_shared<const RemoteServices>(std::move(services_in))) {}

}  // namespace kivo::remote

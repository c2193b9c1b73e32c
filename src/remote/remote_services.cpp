/*
 * Builds the production seams that sessions call through. These are the client and technician
 * sides, thread creation, firewall preparation, program-path lookup and the PowerShell runner.
 * RemoteState holds them behind a shared pointer to const, so every session it creates uses the
 * same set.
 */
#include "remote/remote_services.h"

#include <filesystem>
#include <system_error>

#include "core/powershell.h"
#include "remote/client_listener.h"
#include "remote/video_sender.h"
#include "usb/firewall_preparation.h"
#include "remote/remote_session.h"
#include "remote/remote_state.h"

namespace kivo::remote {
namespace {

Result<std::string> running_program_path() {
  std::error_code error;
  // canonical follows the /proc/self/exe link to the real file. Any error becomes
  // unidentified_program_sentence.
  const auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return error_from_static(unidentified_program_sentence);
  return path.string();
}

}  // namespace

Result<std::thread> start_system_thread(std::function<void()> body) {
  try {
    // The std::thread constructor throws std::system_error when the thread cannot be created; that
    // error is turned into the sentence.
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return error_from_static(thread_start_failed_sentence);
  }
}

// The two read time-outs are not set here, so they keep their member defaults.
RemoteServices default_remote_services() {
  RemoteServices services;
  services.run_client_side = run_remote_listener;
  services.run_technician_side = run_video_receiver;
  services.start_thread = start_system_thread;
  // Only the error is kept; a successful preparation's value is discarded.
  services.prepare_firewall = []() -> Result<void> {
    if (auto prepared = usb::prepare_firewall(); !prepared) {
      return std::unexpected(prepared.error());
    }
    return {};
  };
  services.program_path = running_program_path;
  services.run_script = [](std::string_view script, core::FixedText stage, std::string_view label,
                           base::Duration limit) {
    return core::run_powershell_script(script, stage, label, limit);
  };
  return services;
}

// The default constructor delegates to the other one with the production services.
RemoteState::RemoteState() : RemoteState(default_remote_services()) {}

RemoteState::RemoteState(RemoteServices services_in)
    : services(std::make_shared<const RemoteServices>(std::move(services_in))) {}

}  // namespace kivo::remote

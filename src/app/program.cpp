/*
 * Builds the collaborators start-up needs and hands them to run with the parsed arguments,
 * returning its exit code. The collaborators are the output streams, the diagnostic sources, the
 * elevation check, the permission box, the single-instance claim, the state factories, the context
 * builder and its dedicated thread, the web-view host, a local worker runtime and the session
 * services. The runtime is created before the deps that point at it and is destroyed only after
 * run returns. Its destructor shuts it down, requesting the stop and waiting for running tasks.
 */
#include "app/program.h"

#include <iostream>
#include <string>

#include "app/elevation.h"
#include "app/host_context.h"
#include "app/runtime.h"
#include "app/session_services.h"
#include "app/sentences.h"
#include "app/startup.h"
#include "app/switches.h"
#include "pairing/pairing_state.h"
#include "platform/platform.h"
#include "saved/saved_state.h"
#include "reports/journal_reader.h"
#include "saved/single_instance.h"
#include "saved/startup_registration.h"
#include "update/update_check.h"
#include "usb/diagnose_sources.h"
#include "usb/diagnostic_summary.h"

namespace kivo::app {
namespace {

// Enough workers for the commands that wait on the network or on outside programs while the
// start-up watch and the boxes wait beside them.
constexpr std::size_t kRuntimeWorkers = 16;

// What the diagnostic modes print: the update check, the report with the USB components'
// summary, and the USB devices and components.
DiagnosticSources diagnostic_sources() {
  // check_update and diagnostics_report are lambdas that forward to their functions. The two USB
  // listings bind the usb functions directly.
  DiagnosticSources sources;
  sources.check_update = [](update::UpdateState& state, std::string_view edition) {
    return update::check_and_download_update(state, edition);
  };
  sources.diagnostics_report = [](std::string_view edition, const nlohmann::json& summary) {
    // The usb area's summary reader is passed to the report builder as a callable, not as a
    // summary that has already been read.
    return reports::build_diagnostics_report(edition, summary, usb::read_usb_diagnostic_summary);
  };
  sources.list_usb_devices = usb::diagnose_usb_devices;
  sources.usbip_environment = usb::diagnose_usbip_environment;
  return sources;
}

void show_box(std::string_view text) {
  // Without message boxes on the installed platform, the text goes to standard error as "title:
  // text", so the user still sees it.
  if (auto* boxes = platform::current().message_boxes) {
    show_permission_message(*boxes, text);
  } else {
    std::cerr << kPermissionBoxTitle << ": " << text << '\n';
  }
}

}  // namespace

int run_program(core::Edition edition, int argc, const char* const* argv, platform::Host& host) {
  const auto args = arguments_of(argc, argv);
  // deps.runtime points at this object, so run must return before it is destroyed.
  PoolRuntime runtime(kRuntimeWorkers);

  StartupDeps deps;
  deps.out = &std::cout;
  deps.err = &std::cerr;
  deps.diagnostics = diagnostic_sources();
  // When the platform has no elevation facility, the result is the check-failed sentence rather
  // than going on without elevation.
  deps.ensure_elevated = [](std::span<const std::string> arguments) -> Result<Elevated> {
    auto* elevation = platform::current().elevation;
    if (elevation == nullptr) return error_from_static(kElevationCheckFailed);
    return ensure_elevated(*elevation, arguments);
  };
  deps.show_permission_message = show_box;
  deps.acquire_single_instance = []() -> Result<SingleInstance> {
    // An error is passed on unchanged. On success the guard is moved into the SingleInstance, so
    // the claim is held as long as that value lives.
    auto claim = saved::acquire_single_instance();
    if (!claim) return std::unexpected(std::move(claim.error()));
    return SingleInstance{claim->first, std::move(claim->guard)};
  };
  deps.remove_saved_access = saved::remove_saved_access;
  deps.new_saved_machines_state = [](std::string_view word) {
    return saved::new_saved_machines_state(word);
  };
  deps.new_pairing_state = [](std::string_view word) { return pairing::new_pairing_state(word); };
  deps.build_context = []() -> Result<platform::HostConfig> { return build_host_context(); };
  deps.context_thread = [](std::function<void()> work) {
    // The context work gets a thread of its own with the kContextThreadStack stack size, named
    // "kivo-context".
    return run_on_dedicated_thread(std::move(work), kContextThreadStack, "kivo-context");
  };
  // The host is borrowed and must outlive run.
  deps.host = &host;
  deps.runtime = &runtime;
  // These services provide the tray, the background loops, the window close task and the viewer
  // drag-drop handling.
  deps.services = session_services();
  return run(edition, args, deps);
}

}  // namespace kivo::app

#include "update/install.h"

#include <mutex>

#include "core/journal.h"
#include "platform/installer_files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "update/update_folder.h"
#include "update/version.h"

namespace kivo::update {
namespace {

constexpr std::string_view kAlreadyInstalling = "Uma atualização já está sendo iniciada.";
constexpr std::string_view kNothingReady = "Não há atualização pronta para instalar.";
constexpr std::string_view kNotNeeded = "A atualização não é mais necessária.";
constexpr std::string_view kCannotOpen = "Não foi possível abrir o instalador baixado.";
constexpr std::string_view kCannotVerify = "Não foi possível verificar o instalador.";
constexpr std::string_view kChanged = "O instalador baixado foi alterado.";
constexpr std::string_view kCannotStart = "Não foi possível abrir o instalador da atualização.";

// The size, then the bytes of the open file against its artifact.
Result<void> check_open_installer(const platform::UniqueFd& file, const Artifact& artifact) {
  const auto info = platform::open_file_info(file);
  if (!info || !info->regular) return error_from_static(kCannotVerify);
  // A file someone else may write is not the file the check left there.
  if (!info->system_only || info->size != artifact.bytes) return error_from_static(kChanged);
  const auto bytes = platform::read_file_start(file, kInstallerReadLimit);
  if (!bytes) return error_from_static(kCannotVerify);
  return verify_installer_bytes(*bytes, artifact);
}

// Gives installing back when the installation did not start.
class InstallingFlag {
 public:
  explicit InstallingFlag(std::atomic<bool>& flag) : flag_(flag) {}
  InstallingFlag(const InstallingFlag&) = delete;
  InstallingFlag& operator=(const InstallingFlag&) = delete;
  ~InstallingFlag() {
    if (!kept_) flag_.store(false);
  }
  void keep() { kept_ = true; }

 private:
  std::atomic<bool>& flag_;
  bool kept_ = false;
};

Result<void> end_attendance(const InstallSteps& steps, core::DiagnosticEvent& record) {
  if (steps.stop_remote_and_wait) {
    if (auto stopped = steps.stop_remote_and_wait(); !stopped) return stopped;
  }
  if (!steps.end_pairing_session) return {};
  auto ended = steps.end_pairing_session();
  if (ended) return {};
  if (steps.pairing_is_clean && steps.pairing_is_clean()) {
    record.set_reason("remote_revocation_unconfirmed");
    return {};
  }
  return ended;
}

// Only the installer of the version the last verified manifest named may start. Read after the
// ready installer: a check records the version before it forgets another version's installer, so
// a manifest recorded between the two reads is seen here.
Result<void> installer_still_named(UpdateState& state, std::string_view version) {
  std::optional<std::string> latest;
  {
    const std::lock_guard lock(state.latest_version_mutex);
    latest = state.latest_version;
  }
  if (!latest) return error_from_static(kNotNeeded);
  if (*latest != version) return error_from_static(kNothingReady);
  return {};
}

}  // namespace

Result<InstallerLock> recheck_downloaded_installer(const ReadyInstaller& ready) {
  if (auto ok = reject_update_folder_links(ready.path); !ok) return std::unexpected(ok.error());
  auto file = platform::open_file_for_reading(ready.path);
  if (!file) return error_from_static(kCannotOpen);
  if (auto ok = check_open_installer(*file, ready.artifact); !ok) {
    return std::unexpected(ok.error());
  }
  return InstallerLock{ready.path, ready.artifact, std::move(*file)};
}

Result<void> launch_update_installer(InstallerLock lock) {
  // Nothing on Linux keeps others from writing the file while it is open: what is started is
  // checked once more, through the same open file, right before.
  if (auto ok = check_open_installer(lock.file, lock.artifact); !ok) return ok;
  auto* processes = platform::current().processes;
  if (processes == nullptr) return error_from_static(kCannotStart);
  const auto started = processes->start_detached(lock.file, lock.path.string(),
                                                 {std::string(kInstallerSwitch)},
                                                 processes->environment());
  if (!started) return error_from_static(kCannotStart);
  return {};
}

Result<nlohmann::ordered_json> install_update(UpdateState& state, const InstallSteps& steps) {
  bool idle = false;
  if (!state.installing.compare_exchange_strong(idle, true)) {
    return error_from_static(kAlreadyInstalling);
  }
  InstallingFlag installing(state.installing);
  core::DiagnosticEvent record("update.install", "error");

  const auto attempt = [&]() -> Result<void> {
    std::optional<ReadyInstaller> ready;
    {
      const std::lock_guard lock(state.ready_installer_mutex);
      ready = state.ready_installer;
    }
    if (!ready) return error_from_static(kNothingReady);
    if (!is_newer_than_running(ready->version)) return error_from_static(kNotNeeded);
    if (auto named = installer_still_named(state, ready->version); !named) return named;
    auto lock = recheck_downloaded_installer(*ready);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto ended = end_attendance(steps, record); !ended) return ended;
    return launch_update_installer(std::move(*lock));
  };
  if (auto done = attempt(); !done) {
    record.set_reason("update_install_failed");
    record.finish();
    return std::unexpected(std::move(done.error()));
  }
  installing.keep();
  record.set_outcome("ok");
  record.finish();
  if (steps.exit_application) steps.exit_application();
  return nlohmann::ordered_json();
}

}  // namespace kivo::update

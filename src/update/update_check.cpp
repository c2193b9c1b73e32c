#include "update/update_check.h"

#include <string>

#include "base/random.h"
#include "core/journal.h"
#include "platform/installer_files.h"
#include "platform/platform.h"
#include "platform/protected_files.h"
#include "update/update_body.h"
#include "update/update_folder.h"
#include "update/version.h"

namespace kivo::update {
namespace {

constexpr std::string_view kCannotQuery = "Não foi possível consultar a atualização.";
constexpr std::string_view kCannotDownload = "Não foi possível baixar a atualização.";
constexpr std::string_view kCannotWrite = "Não foi possível gravar a atualização.";
constexpr std::string_view kCannotSetAside = "Não foi possível preparar o cache da atualização.";
constexpr std::string_view kCannotFinish = "Não foi possível concluir o download da atualização.";
constexpr std::string_view kBadRole = "Papel de atualização inválido.";

std::int64_t unix_now() {
  const auto* clock = platform::current().clock;
  return clock == nullptr ? base::system_clock().unix_seconds() : clock->unix_seconds();
}

base::MonoTime mono_now() {
  const auto* clock = platform::current().clock;
  return clock == nullptr ? base::system_clock().now() : clock->now();
}

Result<Manifest> fetch_manifest(const core::HttpsClient& client, const UpdateSettings& settings) {
  core::HttpRequest request(core::HttpMethod::get, settings.origins.site +
                                                       "/uploads/kivo/latest.json?check=" +
                                                       std::to_string(unix_now()));
  request.header("Cache-Control", "no-cache");
  auto body = download_update_body(client, request, kManifestLimit, kCannotQuery);
  if (!body) return std::unexpected(std::move(body.error()));
  return verify_update_manifest(*body, settings.key, settings.origins);
}

// Moves whatever lies at the final name aside, then the verified download into its place.
Result<void> place_installer(const std::filesystem::path& folder,
                             const std::filesystem::path& download,
                             const std::filesystem::path& final_path) {
  std::error_code error;
  if (std::filesystem::exists(final_path, error)) {
    if (auto ok = reject_update_folder_links(final_path); !ok) return ok;
    const auto aside = folder / (".invalid-" + base::random_hex(8) + ".bin");
    if (!platform::rename_replacing(final_path, aside)) return error_from_static(kCannotSetAside);
  }
  if (!platform::rename_replacing(download, final_path)) return error_from_static(kCannotFinish);
  return {};
}

// Steps 9 to 16 of a check that found a newer version: the installer verified at its final name.
Result<ReadyInstaller> bring_installer(const core::HttpsClient& client, const Manifest& manifest,
                                       std::string_view edition, const UpdateSettings& settings) {
  const Artifact* artifact = nullptr;
  if (edition == "client") {
    artifact = &manifest.client;
  } else if (edition == "technician") {
    artifact = &manifest.technician;
  } else {
    return error_from_static(kBadRole);
  }
  auto folder = update_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto final_path = *folder / installer_file_name(edition, manifest.version, *artifact);
  ReadyInstaller ready{manifest.version, *artifact, final_path};
  if (find_verified_installer(final_path, *artifact)) return ready;

  core::HttpRequest request(core::HttpMethod::get, artifact->url);
  request.limit(installer_time_limit(settings, artifact->bytes));
  request.stall_limit = settings.installer_stall;
  auto bytes = download_update_body(client, request, artifact->bytes, kCannotDownload);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto ok = verify_installer_bytes(*bytes, *artifact); !ok) return std::unexpected(ok.error());

  const auto download = *folder / (".download-" + base::random_hex(8) + ".part");
  if (!platform::write_new_program_file(download, *bytes)) return error_from_static(kCannotWrite);
  if (auto ok = place_installer(*folder, download, final_path); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return ready;
}

void set_ready(UpdateState& state, std::optional<ReadyInstaller> ready) {
  const std::lock_guard lock(state.ready_installer_mutex);
  state.ready_installer = std::move(ready);
}

UpdateStatus failed_check(UpdateState& state) {
  core::DiagnosticEvent record("update.check", "error");
  record.set_reason("update_check_unavailable");
  record.finish();
  set_ready(state, std::nullopt);
  if (!state.update_available.load()) return {UpdateWord::unavailable, std::nullopt};
  const std::lock_guard lock(state.latest_version_mutex);
  return {UpdateWord::outdated, state.latest_version};
}

// Step 17 once the installer is verified at its final name. A later check may have recorded
// another manifest while this one downloaded: the installer is offered only while the state still
// names its version, else the state answers. Under check_lock, so no manifest lands between the
// look and the offer, and a check recorded afterwards clears what was offered.
UpdateStatus offer_installer(UpdateState& state, ReadyInstaller ready) {
  const std::lock_guard check(state.check_lock);
  std::optional<std::string> latest;
  {
    const std::lock_guard lock(state.latest_version_mutex);
    latest = state.latest_version;
  }
  if (!state.update_available.load()) return {UpdateWord::up_to_date, std::nullopt};
  if (latest != ready.version) return {UpdateWord::outdated, std::move(latest)};
  set_ready(state, std::move(ready));
  core::DiagnosticEvent("update.download", "ok").finish();
  return {UpdateWord::ready, std::move(latest)};
}

// A ready installer of another version than the one the site now offers is one the program no
// longer asks for: install_update must not start it, and only this check's own download of the
// named version may take its place.
void forget_other_installer(UpdateState& state, const std::optional<std::string>& named) {
  const std::lock_guard lock(state.ready_installer_mutex);
  if (state.ready_installer && state.ready_installer->version != named) {
    state.ready_installer.reset();
  }
}

bool knowledge_is_fresh(UpdateState& state, std::chrono::seconds fresh_for) {
  const std::lock_guard lock(state.last_checked_mutex);
  return state.last_checked && mono_now() - *state.last_checked <= fresh_for;
}

// Steps 3 to 8, check_lock held by the caller: the manifest fetched, verified and recorded. The
// manifest when it names a newer version, nothing when it does not, a sentence when none was
// verified.
Result<std::optional<Manifest>> record_latest(UpdateState& state, const core::HttpsClient& client,
                                              const UpdateSettings& settings) {
  auto manifest = fetch_manifest(client, settings);
  if (!manifest) {
    state.manifest_attempts.fetch_add(1);
    return std::unexpected(std::move(manifest.error()));
  }

  const bool newer = is_newer_than_running(manifest->version);
  const auto named = newer ? std::optional(manifest->version) : std::nullopt;
  state.update_available.store(newer);
  {
    const std::lock_guard lock(state.latest_version_mutex);
    state.latest_version = named;
  }
  {
    const std::lock_guard lock(state.last_checked_mutex);
    state.last_checked = mono_now();
  }
  forget_other_installer(state, named);
  // Counted once all of it is recorded: who sees the count sees what the manifest said.
  state.manifest_attempts.fetch_add(1);
  if (!newer) return std::nullopt;
  return std::optional(std::move(*manifest));
}

Result<std::optional<Manifest>> learn_latest(UpdateState& state, const core::HttpsClient& client,
                                             const UpdateSettings& settings) {
  const std::lock_guard check(state.check_lock);
  return record_latest(state, client, settings);
}

}  // namespace

UpdateStatus check_and_download_update(UpdateState& state, std::string_view edition,
                                       const UpdateSettings& settings) {
  const auto client = core::HttpsClient::create(settings.client);
  if (!client) return failed_check(state);
  const auto latest = learn_latest(state, **client, settings);
  if (!latest) return failed_check(state);
  if (!*latest) return {UpdateWord::up_to_date, std::nullopt};
  const Manifest& manifest = **latest;

  // The installer comes outside check_lock: a download may take minutes on a slow link, and the
  // version gate, which needs only the manifest, must not wait for it.
  const std::lock_guard download(state.download_lock);
  auto ready = bring_installer(**client, manifest, edition, settings);
  if (!ready) return failed_check(state);
  return offer_installer(state, std::move(*ready));
}

void refresh_update_knowledge(UpdateState& state, std::chrono::seconds fresh_for,
                              const UpdateSettings& settings) {
  const auto attempts_before = state.manifest_attempts.load();
  if (knowledge_is_fresh(state, fresh_for)) return;
  const std::lock_guard check(state.check_lock);
  // The wait for the lock may have been another check's manifest request. What it recorded is as
  // fresh as a fetch of our own would be; when it failed, the site has just been asked, and a
  // request of our own could keep the caller waiting as long again.
  if (state.manifest_attempts.load() != attempts_before) return;
  const auto client = core::HttpsClient::create(settings.client);
  if (!client || !record_latest(state, **client, settings)) (void)failed_check(state);
}

}  // namespace kivo::update

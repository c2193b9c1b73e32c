/*
 * Runs an outside program through the installed platform's elevation, follows it to its exit code,
 * and turns each way it can fail into an ElevatedFailureKind with a Portuguese sentence. Both
 * run_elevated overloads reach run_elevated_from, which uses the checked start when a descriptor
 * is given. The wait polls the child every 20 ms on the platform clock. If the child cannot be
 * tested or outlives elevated_wait_limit, ownership moves into the failure as a PendingProcess,
 * which PendingProcess::has_ended later reaps. current_user_sid turns the platform's SID fault
 * into one of two sentences.
 */
#include "core/elevated_runner.h"

#include "base/clock.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "platform/user_account.h"

namespace kivo::core {
namespace {

// How often the wait asks whether the program has ended.
constexpr std::chrono::milliseconds poll_interval{20};

// pending is moved into the failure only when it is given, so only the still_running returns carry
// a process.
std::unexpected<ElevatedRunFailure> failure(ElevatedFailureKind kind, std::string_view sentence,
                                            std::unique_ptr<platform::ChildProcess> pending = {}) {
  ElevatedRunFailure result{Error(std::string(sentence)), kind, std::nullopt};
  if (pending) result.pending.emplace(std::move(pending));
  return std::unexpected(std::move(result));
}

}  // namespace

bool PendingProcess::has_ended() {
  const auto state = process_->try_wait();
  // A failed test and a state with no status yet both count as still running, so this never
  // blocks.
  if (!state || !state->has_value()) return false;
  (void)process_->wait();  // reaps it; the status was already read
  return true;
}

namespace {

std::expected<void, ElevatedRunFailure> run_elevated_from(const std::filesystem::path& program,
                                                          int descriptor,
                                                          std::string_view parameters) {
  const std::filesystem::path folder = program.parent_path();
  if (folder.empty()) {
    return failure(ElevatedFailureKind::no_folder, "Diretório do componente indisponível.");
  }

  const platform::Platform& installed = platform::current();
  auto started =
      descriptor >= 0
          ? installed.elevation->run_checked_as_administrator(program, descriptor, parameters,
                                                              folder)
          : installed.elevation->run_as_administrator(program, parameters, folder);
  if (!started) {
    if (started.error() == platform::elevation_error_cancelled) {
      return failure(ElevatedFailureKind::cancelled,
                     "A autorização do Windows foi cancelada. A VPN não foi alterada.");
    }
    return failure(ElevatedFailureKind::refused,
                   "O Windows não autorizou a configuração do túnel. Tente novamente e aceite o UAC.");
  }
  std::unique_ptr<platform::ChildProcess> child = std::move(*started);
  if (!child) {
    return failure(ElevatedFailureKind::unfollowed,
                   "Não foi possível acompanhar a configuração VPN.");
  }

  constexpr std::string_view still_running =
      "A operação VPN ainda está em andamento no Windows. Aguarde e tente encerrar novamente.";
  base::Clock& clock = *installed.clock;
  const base::MonoTime start = clock.now();
  for (;;) {
    const auto state = child->try_wait();
    // A child that cannot even be tested is handed back as still running rather than dropped, so
    // it stays owned.
    if (!state) return failure(ElevatedFailureKind::still_running, still_running, std::move(child));
    if (state->has_value()) break;
    if (clock.now() - start >= elevated_wait_limit) {
      return failure(ElevatedFailureKind::still_running, still_running, std::move(child));
    }
    clock.sleep_for(poll_interval);
  }

  const auto status = child->wait();
  // A failed wait counts as exit code 1, so it is reported as an exit_code failure and never as
  // success.
  const int exit_code = status ? *status : 1;
  // The child is destroyed before the result is chosen, since nothing more is read from it.
  child.reset();
  if (exit_code != 0) {
    return failure(
        ElevatedFailureKind::exit_code,
        "O serviço VPN não confirmou a operação. Confira se o WireGuard está instalado corretamente.");
  }
  return {};
}

}  // namespace

std::expected<void, ElevatedRunFailure> run_elevated(const std::filesystem::path& program,
                                                     std::string_view parameters) {
  return run_elevated_from(program, -1, parameters);
}

std::expected<void, ElevatedRunFailure> run_elevated(const CheckedProgram& program,
                                                     std::string_view parameters) {
  return run_elevated_from(program.path(), program.descriptor(), parameters);
}

Result<std::string> current_user_sid() {
  auto sid = platform::current().user_account->user_sid();
  if (sid) return std::move(*sid);
  if (sid.error() == platform::UserSidFault::unreadable) {
    return error_from_static("Não foi possível verificar a identidade Windows.");
  }
  return error_from_static("Não foi possível proteger a configuração VPN.");
}

}  // namespace kivo::core

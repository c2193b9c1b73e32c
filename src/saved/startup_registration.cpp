/*
 * Guards and runs registration of the client's start-at-logon task. The running executable must
 * resolve to the installed path and the store's user SID is read; for enable and check, the
 * desktop session's account must also map to that SID. Only then is the script built and run
 * through PowerShell with a 12 s limit. Its JSON output line is validated and mapped to success or
 * a user sentence, with a diagnostic event recording the outcome.
 */
#include "saved/startup_registration.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/hex.h"
#include "base/json.h"
#include "core/journal.h"
#include "core/powershell.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "platform/user_account.h"
#include "platform/windows_root.h"
#include "saved/sentences.h"
#include "saved/startup_script.h"
#include "saved/store_file.h"

namespace kivo::saved {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view invalid_result =
    "O Windows não enviou uma confirmação válida do início automático. Tente novamente.";
constexpr std::string_view query_failed =
    "Não foi possível consultar o início automático do Cliente. Verifique as permissões e tente "
    "novamente.";
constexpr std::string_view account_mismatch =
    "Autorize usando a mesma conta do Windows que está conectada à área de trabalho. A elevação "
    "com outra conta não permite preparar o início automático correto.";
// Upper bound on the user or domain text from the desktop session; anything longer is treated as a
// mismatched account.
constexpr std::size_t max_session_text = 4096;

// Maps a reasonCode from the script to the journal code and to the sentence shown to the user.
struct ReasonRow {
  std::string_view word;
  core::FixedText code;
  std::string_view sentence;
};

constexpr std::array<ReasonRow, 5> script_reasons{{
    {"startup_query_failed", "startup_query_failed", query_failed},
    {"startup_conflict", "startup_conflict",
     "Uma tarefa de início automático com configurações diferentes foi preservada. Revise o "
     "início automático do Cliente antes de autorizar."},
    {"startup_register_failed", "startup_register_failed",
     "O Windows não conseguiu preparar o início automático do Cliente. Verifique as permissões e "
     "as políticas deste computador."},
    {"startup_readback_failed", "startup_readback_failed",
     "O Windows ainda não confirmou as configurações do início automático do Cliente. Tente "
     "novamente."},
    {"startup_remove_failed", "startup_remove_failed",
     "O Windows não confirmou a remoção do início automático do Cliente. Tente novamente."},
}};

// The stages the script may report; a failure whose stage is not listed is treated as an invalid
// reply even when its reason is known.
constexpr std::array<std::string_view, 5> script_stages{"query", "identity", "register",
                                                        "readback", "remove"};

struct StartupResult {
  bool ok = false;
  std::string stage;
  std::string reason;
  std::optional<std::int32_t> hresult;
};

// Strict parse allowing no members beyond these four; ok, stage and reasonCode are required, and
// hresult may be absent or null. A present hresult outside the signed 32-bit range makes the whole
// result unreadable.
std::optional<StartupResult> read_startup_result(std::string_view output) {
  const auto parsed = base::parse_json_strict(output);
  if (!parsed || !base::members_within(*parsed, {"ok", "stage", "reasonCode", "hresult"})) {
    return std::nullopt;
  }
  const auto* ok = base::find_member(*parsed, "ok");
  const auto* stage = base::find_member(*parsed, "stage");
  const auto* reason = base::find_member(*parsed, "reasonCode");
  const auto* hresult = base::find_member(*parsed, "hresult");
  if (ok == nullptr || !ok->is_boolean() || stage == nullptr || !stage->is_string() ||
      reason == nullptr || !reason->is_string()) {
    return std::nullopt;
  }
  StartupResult out{ok->get<bool>(), stage->get<std::string>(), reason->get<std::string>(), {}};
  if (hresult != nullptr && !hresult->is_null()) {
    const auto code = base::json_integer(*hresult, INT32_MIN, INT32_MAX);
    if (!code) return std::nullopt;
    out.hresult = static_cast<std::int32_t>(*code);
  }
  return out;
}

const ReasonRow* reason_row(std::string_view word) {
  for (const auto& row : script_reasons) {
    if (row.word == word) return &row;
  }
  return nullptr;
}

// canonical fails for a path that does not exist or cannot be resolved; that is reported as a
// store failure.
Result<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  auto final_path = fs::canonical(path, error);
  if (error) return error_from_static(store_failure);
  return final_path;
}

// The installed executable, when the running one is that very file.
Result<fs::path> installed_executable() {
  const platform::Platform& system = platform::current();
  const auto program_files =
      system.windows_root != nullptr ? system.windows_root->program_files_x64() : std::nullopt;
  if (!program_files) return error_from_static(store_failure);
  const fs::path expected = *program_files / "Kivo USB" / "Cliente" / "kivo-cliente.exe";
  if (auto checked = check_no_redirection(expected); !checked) {
    return std::unexpected(checked.error());
  }
  const auto running =
      system.elevation != nullptr ? system.elevation->current_executable() : std::nullopt;
  if (!running) return error_from_static(store_failure);
  // Both paths are resolved, so links and relative forms compare by the file they reach.
  auto running_final = resolved(*running);
  if (!running_final) return std::unexpected(running_final.error());
  std::error_code error;
  const auto expected_final = fs::canonical(expected, error);
  if (error) return error_from_static("Instale o Cliente antes de autorizar acesso persistente.");
  if (expected_final != *running_final) {
    return error_from_static(
        "O acesso persistente requer o Cliente instalado na pasta protegida do Windows.");
  }
  // The unresolved Program Files path is returned, so the task's action names that form rather
  // than the canonical one.
  return expected;
}

// A missing platform service, a failed read or an oversized answer all yield the account sentence.
Result<std::string> desktop_session_user(platform::UserAccount::SessionPart part) {
  const platform::UserAccount* account = platform::current().user_account;
  if (account == nullptr) return error_from_static(account_mismatch);
  auto text = account->desktop_session_user(part);
  if (!text || text->size() > max_session_text) return error_from_static(account_mismatch);
  return std::move(*text);
}

}  // namespace

std::string_view startup_mode_word(StartupMode mode) {
  switch (mode) {
    case StartupMode::enable: return "enable";
    case StartupMode::check: return "check";
    case StartupMode::remove: return "remove";
  }
  return "check";
}

Result<void> check_desktop_account(std::string_view sid) {
  using Part = platform::UserAccount::SessionPart;
  auto user = desktop_session_user(Part::user);
  if (!user) return std::unexpected(user.error());
  auto domain = desktop_session_user(Part::domain);
  if (!domain) return std::unexpected(domain.error());
  if (user->empty()) return error_from_static(account_mismatch);
  const std::string name = domain->empty() ? *user : *domain + "\\" + *user;
  const auto found = platform::current().user_account->account_sid(name);
  // The looked-up SID, cut to 256 characters, must equal the store's SID exactly; a failed lookup
  // is the same mismatch.
  if (!found || found->substr(0, 256) != sid) return error_from_static(account_mismatch);
  return {};
}

Result<void> map_startup_result(std::string_view output) {
  // The event starts as an error and is switched to ok only on the success path, so every
  // rejection below is recorded as an error.
  core::DiagnosticEvent event("saved.startup_result", "error");
  const auto result = read_startup_result(output);
  const bool stage_known =
      result && std::ranges::find(script_stages, result->stage) != script_stages.end();
  // Success needs ok true, reason ok, no code and a final stage. For example, ok true with stage
  // register fails this test, finds no row because ok is true, and is reported as invalid.
  if (result && result->ok && result->reason == "ok" && !result->hresult &&
      (result->stage == "readback" || result->stage == "remove")) {
    event.set_outcome("ok");
    return {};
  }
  const ReasonRow* row = result && !result->ok ? reason_row(result->reason) : nullptr;
  if (row == nullptr || !stage_known) {
    event.set_reason("startup_response_invalid");
    return error_from_static(invalid_result);
  }
  event.set_reason(row->code);
  if (result->hresult) event.set_exit_code(*result->hresult);
  std::string sentence(row->sentence);
  if (result->hresult && *result->hresult != 0) {
    const auto code = static_cast<std::uint32_t>(*result->hresult);
    // A zero code is recorded in the event but not shown. Otherwise the bytes are split most
    // significant first, so code -1 gives FF FF FF FF and the sentence ends in 0xFFFFFFFF.
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(code >> 24),
                                            static_cast<std::uint8_t>(code >> 16),
                                            static_cast<std::uint8_t>(code >> 8),
                                            static_cast<std::uint8_t>(code)};
    sentence += " Código do Windows: 0x";
    base::append_hex_upper(bytes, sentence);
    sentence += ".";
  }
  return error_from(std::move(sentence));
}

Result<void> run_startup_registration(StartupMode mode) {
  auto executable = installed_executable();
  if (!executable) return std::unexpected(executable.error());
  auto sid = saved_store_user_sid();
  if (!sid) return std::unexpected(sid.error());
  // Removal skips the account check, so saved access can be withdrawn even when the desktop
  // account differs.
  if (mode != StartupMode::remove) {
    if (auto same = check_desktop_account(*sid); !same) return same;
  }
  const std::string script =
      startup_script(startup_task_name(*sid), *sid, executable->string(), startup_mode_word(mode));
  auto output = core::run_powershell_script(script, "saved.startup",
                                            "A preparação do acesso em segundo plano",
                                            std::chrono::seconds(12));
  // A runner failure leaves no script line to read, so it gets its own journal reason and the
  // query sentence.
  if (!output) {
    core::DiagnosticEvent event("saved.startup_result", "error");
    event.set_reason("startup_runner_failed");
    return error_from_static(query_failed);
  }
  return map_startup_result(*output);
}

Result<void> remove_saved_access() {
  // The task is removed first; if that fails, the store file stays. An already absent file counts
  // as removed, since fs::remove reports no error for it.
  if (auto removed = run_startup_registration(StartupMode::remove); !removed) return removed;
  auto path = saved_store_path("client");
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  fs::remove(*path, error);
  if (error) return error_from_static(store_failure);
  return {};
}

}  // namespace kivo::saved

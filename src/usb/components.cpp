/*
 * Finds the two USB/IP executables under Program Files and decides whether a given path may be
 * run. check_trusted_component runs its checks in order and stops at the first failing sentence:
 * canonical path inside Program Files, one of the two installed files, core::check_program, then
 * the installer's registry attestation of path, file SHA-256 and package SHA-256.
 * run_engine_operation repeats that check on every call, picks a journal stage from the first
 * argument and runs the checked program for up to 12 s. check_component_version goes through
 * run_engine_operation with "--version".
 */
#include "usb/components.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/letter_case.h"
#include "base/text.h"
#include "base/utf16.h"
#include "core/authenticode.h"
#include "core/process_runner.h"
#include "kivo/build_config.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/windows_root.h"

namespace kivo::usb {
namespace {

namespace fs = std::filesystem;

// Per-component constants: install folder and file name under Program Files, attestation subkey
// appended to attestation_root, required version text, install request sentence, and the package
// digest built into this program.
struct ComponentFacts {
  std::string_view folder;
  std::string_view executable;
  std::string_view attestation_key;
  std::string_view version;
  std::string_view missing;
  std::string_view package_digest;
};

// Every value other than server yields the client's facts.
ComponentFacts facts_of(UsbComponent component) {
  if (component == UsbComponent::server) {
    return {"usbipd-win", "usbipd.exe", "usbipd", "5.3.0",
            "Instale o usbipd-win 5.3.0 oficial no computador do cliente.",
            build::usbipd_package_sha256};
  }
  return {"USBip", "usbip.exe", "usbip", "0.9.8.1",
          "Instale o USBip 0.9.8.1 oficial e seu driver assinado no computador do técnico.",
          build::usbip_package_sha256};
}

constexpr std::string_view attestation_root = "SOFTWARE\\KivoUSB\\TrustedComponents\\";
constexpr std::size_t registry_buffer = 8'192;
// file_digest rejects files larger than this, and empty files, before hashing.
constexpr std::uintmax_t largest_component = 134'217'728;  // 128 MiB
constexpr std::size_t hash_chunk = 32'768;

std::optional<fs::path> program_files() {
  const platform::WindowsRoot* root = platform::current().windows_root;
  return root == nullptr ? std::nullopt : root->program_files();
}

std::optional<fs::path> resolve(const fs::path& path) {
  std::error_code failed;
  fs::path resolved = fs::canonical(path, failed);
  if (failed) return std::nullopt;
  return resolved;
}

// Compares whole path elements, so a folder C:\A does not contain C:\AB\x. A path equal to the
// folder counts as inside. The caller passes both paths in canonical form.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The installed component whose file the canonical path is.
std::optional<UsbComponent> identify(const fs::path& resolved) {
  // Each installed path is canonicalized before comparison, so another spelling of the same file
  // still matches.
  for (const UsbComponent component : {UsbComponent::server, UsbComponent::client}) {
    const auto installed = component_path(component);
    if (!installed) continue;
    if (const auto form = resolve(*installed); form && *form == resolved) return component;
  }
  return std::nullopt;
}

// The SHA-256 of the whole file as 64 hexadecimal digits, or the sentence.
Result<std::string> file_digest(const fs::path& path) {
  // Seeks to the end to learn the size first, so a 0-byte or over-128 MiB file fails without
  // reading. A negative tellg means the size could not be obtained.
  std::ifstream file(path, std::ios::binary);
  if (!file) return error_from_static("Não foi possível verificar o componente USB.");
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0) return error_from_static("Componente USB indisponível.");
  if (size == 0 || static_cast<std::uintmax_t>(size) > largest_component) {
    return error_from_static("Tamanho de componente USB inválido.");
  }
  file.seekg(0, std::ios::beg);
  base::Sha256Hasher hasher;
  std::array<char, hash_chunk> chunk;
  // Reads 32 KiB chunks until end of file and hashes the final partial chunk through gcount. Only
  // badbit counts as a read error, because eof and fail are expected at the end.
  while (file) {
    file.read(chunk.data(), chunk.size());
    const std::streamsize got = file.gcount();
    if (got > 0) hasher.update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
  }
  if (file.bad()) return error_from_static("Não foi possível verificar o componente USB.");
  return base::hex_lower(hasher.finish());
}

// Accepts either letter case. An empty text passes, which digests_match prevents by requiring 64
// characters first.
bool is_hex_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

struct Stage {
  core::FixedText stage;
  std::string_view subject;
};

// Reads arguments.front(), so the list must not be empty; run_engine_operation guarantees this.
// "--stop" is found anywhere after "--tcp-port", while every other case is decided by the first
// argument alone.
Stage stage_of(std::span<const std::string> arguments, bool server) {
  const std::string_view first = arguments.front();
  if (first == "port") return {"usb.import_status", "A consulta local do driver USBip"};
  if (first == "state") return {"usb.catalog", "O catálogo local usbipd state"};
  if (first == "detach") {
    // Releasing a device the technician uses is a step of the server, worded as such.
    if (server) return {"usb.detach", "A liberação do USB em uso pelo técnico"};
    return {"usb.detach", "A desconexão do driver USBip"};
  }
  if (first == "--tcp-port") {
    if (std::ranges::find(arguments, "--stop") != arguments.end()) {
      return {"usb.attach_stop", "O cancelamento da tentativa de importação USB"};
    }
    return {"usb.import_attach", "A importação USB pelo controlador USBip"};
  }
  if (first == "--version") {
    return {"usb.engine_version", "A consulta de versão do componente USB local"};
  }
  return {"usb.engine_operation", "O componente USB local"};
}

}  // namespace

std::string_view required_version(UsbComponent component) { return facts_of(component).version; }

// An error from is_regular_file also gives nullopt, the same result as a missing file.
std::optional<fs::path> component_path(UsbComponent component) {
  const auto folder = program_files();
  if (!folder) return std::nullopt;
  const ComponentFacts facts = facts_of(component);
  fs::path path = *folder / facts.folder / facts.executable;
  std::error_code failed;
  if (!fs::is_regular_file(path, failed)) return std::nullopt;
  return path;
}

Result<void> verify_trusted_component(const fs::path& path) {
  const auto checked = check_trusted_component(path);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

// Checks run from the cheapest to the most expensive: path checks, then the signature check, then
// the attestation reads, and the file digest last. All later steps use the same resolved path that
// check_program accepted. On success the CheckedProgram from check_program is returned.
Result<core::CheckedProgram> check_trusted_component(const fs::path& path) {
  const auto resolved = resolve(path);
  if (!resolved) return error_from_static("Componente USB indisponível.");
  const auto folder = program_files();
  const auto resolved_folder = folder ? resolve(*folder) : std::nullopt;
  if (!resolved_folder) return error_from_static("ProgramFiles indisponível.");
  if (!inside(*resolved, *resolved_folder)) {
    return error_from_static("Componente USB fora da pasta de instalação protegida.");
  }
  const auto component = identify(*resolved);
  if (!component) {
    return error_from_static(
        "O caminho não corresponde a um componente USB instalado e reconhecido.");
  }
  auto trusted = core::check_program(*resolved);
  if (!trusted) return std::unexpected(trusted.error());

  const ComponentFacts facts = facts_of(*component);
  // For the server this is attestation_root followed by "usbipd".
  const std::string key = std::string(attestation_root) + std::string(facts.attestation_key);
  const Result<std::string> attested_path = read_component_attestation(key, "Path");
  if (!attested_path) return std::unexpected(attested_path.error());
  // The attested path is canonicalized too, so both sides are compared in the same form.
  const auto attested_resolved = resolve(*attested_path);
  if (!attested_resolved) {
    return error_from_static("O caminho atestado do componente USB não existe.");
  }
  if (*attested_resolved != *resolved) {
    return error_from_static("O caminho do componente USB diverge da atestação do instalador.");
  }
  const Result<std::string> attested_digest = read_component_attestation(key, "SHA256");
  if (!attested_digest) return std::unexpected(attested_digest.error());
  const Result<std::string> attested_package = read_component_attestation(key, "PackageSHA256");
  if (!attested_package) return std::unexpected(attested_package.error());

  const Result<std::string> digest = file_digest(*resolved);
  if (!digest) return std::unexpected(digest.error());
  if (!digests_match(*digest, *attested_digest, *attested_package, facts.package_digest)) {
    return error_from_static(
        "O componente USB mudou desde a instalação oficial. Repare o componente USB com o "
        "instalador oficial.");
  }
  return trusted;
}

Result<std::string> read_component_attestation(std::string_view key_path,
                                               std::string_view value_name) {
  // Any missing registry, read failure, or size outside 2 to 8,192 bytes gives this one repair
  // sentence.
  const auto unattested = [] {
    return error_from_static(
        "A procedência do componente USB não foi atestada. Repare o componente USB com o "
        "instalador oficial.");
  };
  const platform::Registry* registry = platform::current().registry;
  if (registry == nullptr) return unattested();
  const auto bytes = registry->read_machine_value(key_path, value_name,
                                                  platform::RegistryValueType::string,
                                                  registry_buffer);
  if (!bytes || bytes->size() < 2 || bytes->size() > registry_buffer) return unattested();

  // The value is read into a zeroed buffer: the text ends at its first NUL, which must be
  // inside the buffer.
  std::vector<std::uint8_t> buffer(*bytes);
  // An odd byte count gets one zero byte so the UTF-16LE view has whole units.
  if (buffer.size() % 2 != 0) buffer.push_back(0);
  const auto units = base::utf16le_units(buffer);
  const auto end = std::ranges::find(*units, u'\0');
  // With no NUL in a buffer that fills the read limit, the text may be cut off and is refused. A
  // shorter value without a NUL is taken whole.
  if (end == units->end() && buffer.size() >= registry_buffer) {
    return error_from_static("Atestação USB inválida.");
  }
  // Only the units before the first NUL are converted, and invalid UTF-16 is refused.
  const auto text = base::utf8_of_utf16(std::span(units->begin(), end));
  if (!text) return error_from_static("Atestação USB inválida.");
  return *text;
}

bool digests_match(std::string_view file_digest, std::string_view attested,
                   std::string_view attested_package, std::string_view built_in_package) {
  // The hex check covers only the two file digests. The attested package digest is checked for
  // length 64 and compared with the built-in one, ignoring ASCII case.
  return file_digest.size() == 64 && attested.size() == 64 && is_hex_text(file_digest) &&
         is_hex_text(attested) && base::equals_ignoring_ascii_case(file_digest, attested) &&
         attested_package.size() == 64 &&
         base::equals_ignoring_ascii_case(attested_package, built_in_package);
}

Result<fs::path> check_component_version(UsbComponent component) {
  const ComponentFacts facts = facts_of(component);
  const auto path = component_path(component);
  // A missing file returns the install request without running anything.
  if (!path) return error_from(std::string(facts.missing));
  const std::array<std::string, 1> arguments{"--version"};
  const Result<std::string> output = run_engine_operation(*path, arguments);
  if (!output) return std::unexpected(output.error());

  const std::string text = base::utf8_lossy(*output);
  std::size_t start = 0;
  // Scans for runs of digits and dots, trims leading and trailing dots, and accepts the first run
  // equal to the required version. For example, "usbipd-win 5.3.0." gives the run "5.3.0.", which
  // trims to "5.3.0". start = end + 1 skips the character that ended the run.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) {
      ++end;
    }
    std::string_view piece = std::string_view(text).substr(start, end - start);
    while (piece.starts_with('.')) piece.remove_prefix(1);
    while (piece.ends_with('.')) piece.remove_suffix(1);
    if (piece == facts.version) return *path;
    start = end + 1;
  }
  return error_from("Versão USB incompatível. Esta bancada requer " + std::string(facts.version) +
                    ".");
}

Result<std::string> run_engine_operation(const fs::path& path,
                                         std::span<const std::string> arguments) {
  // Throws instead of returning an error because stage_of reads the first argument.
  if (arguments.empty()) throw std::logic_error("a component runs with at least one argument");
  const auto checked = check_trusted_component(path);
  if (!checked) return std::unexpected(checked.error());
  // Both paths are canonicalized before comparing. When the server is not installed, is_server is
  // false and the client wording and failure output apply.
  const auto server = component_path(UsbComponent::server);
  const bool is_server = server && resolve(*server) == resolve(path);
  const Stage chosen = stage_of(arguments, is_server);
  using namespace std::chrono_literals;
  return core::run_process(*checked, arguments, chosen.stage, chosen.subject, 12s, std::nullopt,
                           is_server ? core::FailureOutput::exit_code_only
                                     : core::FailureOutput::by_stage);
}

Result<bool> usbdk_filter_present() {
  const auto unreadable = [] {
    return error_from_static(
        "Não foi possível confirmar os filtros USB do Windows. Nenhum driver foi alterado.");
  };
  const platform::Registry* registry = platform::current().registry;
  if (registry == nullptr) return unreadable();
  const auto bytes = registry->read_machine_value(
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}",
      "UpperFilters", platform::RegistryValueType::multi_string, registry_buffer);
  // A missing key or value means no filters are set, so the result is false rather than an error.
  if (!bytes) {
    if (bytes.error() == platform::registry_error_file_not_found ||
        bytes.error() == platform::registry_error_path_not_found) {
      return false;
    }
    return unreadable();
  }
  // REG_MULTI_SZ data must hold whole UTF-16 units within the read limit.
  if (bytes->size() < 2 || bytes->size() > registry_buffer || bytes->size() % 2 != 0) {
    return unreadable();
  }
  const auto units = base::utf16le_units(*bytes);
  const auto text = base::utf8_of_utf16(*units);
  if (!text) return error_from_static("O Windows retornou filtros USB inválidos.");
  // Splits the text at NULs and compares each entry with "usbdk", ignoring ASCII case. The empty
  // entries from the closing NULs never match.
  std::size_t start = 0;
  while (start <= text->size()) {
    const std::size_t end = std::min(text->find('\0', start), text->size());
    if (base::equals_ignoring_ascii_case(std::string_view(*text).substr(start, end - start),
                                         "usbdk")) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace kivo::usb

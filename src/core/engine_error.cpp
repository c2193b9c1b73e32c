/*
 * Turns the USB/IP client's standard-error text into an EngineError by matching the message after
 * "error: " against two tables. Both sides pass through normal_form first, so spacing, letter case
 * and trailing periods never block a match. The first table holds the client's own English
 * messages. The second holds Windows error numbers, whose system text is fetched at match time and
 * compared with the message minus its " (os error N)" suffix; only that path fills windows_error.
 * Anything unmatched, without the prefix or not UTF-8 gets default_engine_error.
 */
#include "core/engine_error.h"

#include <array>

#include "base/text.h"
#include "platform/system_messages.h"

namespace kivo::core {
namespace {

// One client message with the journal reason and user text it maps to. The message is compared in
// normal form, not byte for byte.
struct KnownMessage {
  std::string_view message;
  FixedText reason;
  std::string_view user_text;
};

// A Windows error number with its reason and text. Several numbers share one reason, as 10060 and
// 121 both give connect_timeout.
struct KnownWindowsError {
  std::uint32_t number;
  FixedText reason;
  std::string_view user_text;
};

// Searched before the Windows table, in this order. The first entry whose normal form equals the
// message decides the result.
constexpr std::array<KnownMessage, 12> known_messages{{
    {"VHCI device not found, driver not loaded?", "vhci_unavailable",
     "O controlador virtual USBip não está disponível. Confira o componente USB do técnico e "
     "repare-o pelo instalador oficial se necessário."},
    {"Multiple instances of VHCI device interface found.", "vhci_multiple_interfaces",
     "O driver encontrou mais de um controlador VHCI. A instalação USBip precisa ser revisada; "
     "nenhuma porta existente foi assumida."},
    {"No free port on USB/IP hub.", "vhci_ports_full",
     "O controlador USBip está sem portas livres. Encerre uma importação própria antes de tentar "
     "novamente."},
    {"Device busy (already exported).", "device_busy",
     "O dispositivo já está em uso por outra importação. Libere o atendimento que o está usando "
     "e atualize a lista."},
    {"Device not available.", "device_unavailable",
     "O dispositivo não está disponível no cliente. Confirme que continua conectado e "
     "compartilhado e atualize a lista."},
    {"Device not found by bus id.", "device_not_found",
     "O dispositivo mudou ou foi desconectado no cliente. Atualize a lista e selecione novamente "
     "o dispositivo atual."},
    {"Device in error state.", "server_device_error",
     "O cliente foi alcançado, mas não conseguiu capturar o USB. Feche os aplicativos que usam o "
     "dispositivo e confira o componente de compartilhamento USB no cliente antes de tentar "
     "novamente."},
    {"Incompatible USB/IP protocol version.", "protocol_version",
     "Os componentes recusaram a versão do protocolo USB/IP. Confira as versões oficiais usadas "
     "nos dois computadores."},
    {"USB/IP protocol violation.", "protocol_error",
     "O controlador recebeu uma resposta USB/IP inválida. Copie o diagnóstico para verificar a "
     "compatibilidade dos componentes."},
    {"ABI mismatch, unexpected size of the input structure.", "driver_abi",
     "O aplicativo USBip e o driver instalado estão incompatíveis. Repare o componente USB do "
     "técnico com o instalador oficial."},
    {"Unexpected response from the driver (length, content, etc.).", "driver_response",
     "O controlador USBip retornou uma resposta inesperada. Copie o diagnóstico antes de reparar "
     "o componente USB do técnico."},
    {"Driver command completed unsuccessfully.", "driver_rejected",
     "O controlador USBip recusou a operação. Copie o diagnóstico para verificar a falha do "
     "driver."},
}};

// Searched in this order after known_messages. Each entry asks platform::windows_error_message for
// its number's text at match time, and the first whose text matches decides the reason.
constexpr std::array<KnownWindowsError, 13> known_windows_errors{{
    {10060, "connect_timeout",
     "O controlador USBip não recebeu resposta ao conectar ao cliente. Confira a conexão e copie "
     "o diagnóstico para verificar a comunicação do driver."},
    {121, "connect_timeout",
     "O controlador USBip esgotou o tempo de resposta. Confira a conexão e copie o diagnóstico."},
    {10061, "connect_refused",
     "O serviço USB/IP do cliente recusou a conexão. Confirme que o componente do cliente está "
     "operando e o dispositivo continua compartilhado."},
    {1225, "connect_refused",
     "O Windows recusou a conexão USB/IP. Confira o serviço USB do cliente e as políticas de "
     "segurança da conexão."},
    {10065, "network_unreachable",
     "O controlador USBip não encontrou um caminho para o cliente. Confira a conexão e copie o "
     "diagnóstico."},
    {1231, "network_unreachable",
     "O Windows informou que o cliente está inacessível. Confira a conexão e copie o "
     "diagnóstico."},
    {5, "access_denied",
     "O Windows negou acesso ao componente USB. Confira a permissão administrativa e a política "
     "do software de segurança."},
    {2, "driver_unavailable",
     "O Windows não encontrou o componente solicitado pelo driver USBip. Confira a instalação do "
     "componente USB do técnico."},
    {1167, "device_disconnected",
     "O Windows informou que o dispositivo foi desconectado. Atualize o catálogo e confira a "
     "conexão física no cliente."},
    {995, "operation_canceled",
     "O Windows cancelou a operação USB. Confira o estado atual antes de tentar novamente."},
    {31, "driver_failure",
     "O Windows informou uma falha do dispositivo ou driver USBip. Copie o diagnóstico para "
     "revisar a instalação e a compatibilidade."},
    {50, "driver_not_supported",
     "O driver informou que esta operação não é suportada. A compatibilidade deste dispositivo e "
     "cenário precisa ser verificada."},
    {87, "driver_invalid_request",
     "O driver recusou o formato da solicitação. Confira se aplicativo USBip e driver pertencem à "
     "mesma instalação oficial."},
}};

// The result for every output that matches nothing; windows_error stays empty.
EngineError default_engine_error() {
  return {"engine_rejected",
          "O componente não informou uma causa reconhecida. Copie o diagnóstico para verificar "
          "esta etapa; a importação não foi confirmada.",
          std::nullopt};
}

// The same six characters as isspace in the C locale, with no dependence on the current locale or
// on the sign of char.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Words split at whitespace and joined by single blanks, trailing dots removed, lowercase, so
// that spacing, letter case and a final period do not decide a match.
std::string normal_form(std::string_view text) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    // Trailing whitespace ends the loop here, so no blank follows the last word.
    if (i == text.size()) break;
    // A blank goes only between words, so "  Device  busy.\t" becomes "device busy." and then
    // "device busy" once the final dot is dropped.
    if (!result.empty()) result += ' ';
    while (i < text.size() && !is_ascii_space(text[i])) {
      const char c = text[i++];
      // Only ASCII A to Z are lowered; every other byte, including UTF-8 sequences, is copied
      // unchanged.
      result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  while (!result.empty() && result.back() == '.') result.pop_back();
  return result;
}

// The client shows a Windows error as the system's text followed by " (os error N)".
std::string without_os_error_suffix(std::string_view message, std::uint32_t number) {
  // For number 5 this is " (os error 5)". The suffix is removed only when it carries this entry's
  // own number, so a message ending with another number's suffix keeps it and does not match.
  const std::string suffix = " (os error " + std::to_string(number) + ")";
  if (message.ends_with(suffix)) message.remove_suffix(suffix.size());
  return normal_form(message);
}

}  // namespace

EngineError map_engine_error(std::string_view standard_error) {
  if (!base::is_valid_utf8(standard_error)) return default_engine_error();
  // Surrounding whitespace is trimmed before the prefix check, so leading newlines do not hide
  // "error: ".
  std::string_view text = base::trim_ascii_whitespace(standard_error);
  constexpr std::string_view prefix = "error: ";
  // The prefix test is exact, so "Error: " or a missing blank after the colon gives the default.
  if (!text.starts_with(prefix)) return default_engine_error();
  const std::string_view message = text.substr(prefix.size());
  // Normalised once here and reused against every entry of both tables.
  const std::string normal_message = normal_form(message);

  for (const KnownMessage& known : known_messages) {
    // The table holds the raw message, so its normal form is computed again on each call.
    if (normal_form(known.message) == normal_message) {
      return {known.reason, std::string(known.user_text), std::nullopt};
    }
  }
  for (const KnownWindowsError& known : known_windows_errors) {
    const std::optional<std::string> system_text = platform::windows_error_message(known.number);
    if (system_text &&
        normal_form(*system_text) == without_os_error_suffix(message, known.number)) {
      // Only this path reports the Windows number. For example, text matching the system text for
      // 10061 followed by " (os error 10061)" gives reason connect_refused and windows_error
      // 10061.
      return {known.reason, std::string(known.user_text), known.number};
    }
  }
  return default_engine_error();
}

}  // namespace kivo::core

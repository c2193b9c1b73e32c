// The customer's side of the data channel: one worker thread per remote session accepts one
// connection per operation from the technician's tunnel address, authenticates it, serves the
// technician's request on the interactive desktop (copy or cut, paste of text, paste or drop of
// files), keeps the session's transfer record and journal, and waits for the next one.
//
// Also the key presses that make the desktop copy, cut or paste, and the text body helpers
// both sides use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/tcp.h"
#include "transfer/data_messages.h"

namespace kivo::remote {
struct RemoteSession;
}

namespace kivo::transfer {

inline constexpr std::uint64_t max_text_bytes = 1048576;
inline constexpr std::string_view text_size_sentence = "Copie até 1 MiB de texto por vez.";
inline constexpr std::string_view invalid_text_sentence = "O texto recebido é inválido.";
inline constexpr std::string_view text_pasted_sentence = "Texto enviado; colagem solicitada.";
inline constexpr std::string_view text_nul_sentence = "O texto contém caracteres incompatíveis.";
inline constexpr std::string_view no_frame_sentence =
    "Aguarde a imagem antes de usar a área de transferência.";

// Up to 1 MiB passes.
Result<void> check_text_size(std::uint64_t count);
// Exactly count bytes of UTF-8 without NUL from the connection; nothing is read above 1 MiB.
Result<std::string> receive_text_body(const platform::TcpSocket& socket, std::uint64_t count);

// The text's sender after its announcement: waits for "ready", writes the bytes unframed and
// waits for "done", counting the bytes into the session's transfer.
Result<void> send_text_body(remote::RemoteSession& session, const platform::TcpSocket& socket,
                            std::string_view text);
// The text's receiver after its announcement of count bytes: sets the transfer's totals,
// answers "ready" and receives the text, then checks that the operation may go on.
Result<std::string> receive_announced_text(remote::RemoteSession& session,
                                           const platform::TcpSocket& socket,
                                           std::uint64_t count);

// Under the session's action lock: lets go of held input, clicks at target when given, presses
// Ctrl with key ("KeyC", "KeyX" or "KeyV") and lets go of everything again.
Result<void> press_clipboard_keys(remote::RemoteSession& session, std::string_view key,
                                  std::optional<DropTarget> target);

// The worker's body: serves the listener until the session is no longer active or the listener
// fails, then closes it.
void run_sharing_listener(std::shared_ptr<remote::RemoteSession> session,
                          platform::TcpListener listener);

}  // namespace kivo::transfer

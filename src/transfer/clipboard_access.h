// The steps every clipboard operation of the transfer shares: its sentences, the platform's
// clipboard, holding it open with a few short retries, and the size checks of the blocks it
// reads and makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/clipboard.h"

namespace kivo::transfer {

inline constexpr std::string_view kClipboardAccessText =
    "Não foi possível acessar a área de transferência do Windows.";
inline constexpr std::string_view kClipboardBusyText =
    "A área de transferência está ocupada. Tente novamente.";
inline constexpr std::string_view kClipboardInvalidText =
    "A área de transferência contém dados inválidos ou incompatíveis.";
inline constexpr std::string_view kClipboardLimitText =
    "A área de transferência excedeu o limite permitido.";
inline constexpr std::string_view kClipboardNulText = "O texto não pode conter caracteres nulos.";
inline constexpr std::string_view kClipboardCountText = "Selecione entre 1 e 64 arquivos.";
inline constexpr std::string_view kReceivedPathText =
    "Os arquivos recebidos precisam ter um caminho completo válido.";
inline constexpr std::string_view kCopiedPathText =
    "Copie arquivos com um caminho completo válido.";

// Limits of the blocks, in bytes.
inline constexpr std::size_t kMaxClipboardBlock = 4'198'400;  // any block; a file list
inline constexpr std::size_t kMaxTextBlock = 2'097'216;       // a text block read
inline constexpr std::size_t kMaxClipboardText = 1'048'576;   // UTF-8 text, either way
// Limits of the file lists.
inline constexpr std::size_t kMaxClipboardFiles = 64;
inline constexpr std::size_t kMaxPathUnits = 32'767;

// The sentence of a failed read.
Error clipboard_fault_text(platform::ClipboardFault fault);

// The clipboard held open by the calling thread; closed when the hold ends.
class ClipboardHold {
 public:
  explicit ClipboardHold(platform::Clipboard& clipboard) : clipboard_(&clipboard) {}
  ClipboardHold(ClipboardHold&& other) noexcept
      : clipboard_(std::exchange(other.clipboard_, nullptr)) {}
  ClipboardHold& operator=(ClipboardHold&&) = delete;
  ~ClipboardHold() {
    if (clipboard_ != nullptr) clipboard_->close();
  }

  platform::Clipboard& operator*() const { return *clipboard_; }
  platform::Clipboard* operator->() const { return clipboard_; }

 private:
  platform::Clipboard* clipboard_;
};

// Opens the platform's clipboard: up to 6 tries, 10 ms apart on the platform's clock (50 ms of
// waiting at most); then "busy". No clipboard installed: the access sentence.
Result<ClipboardHold> open_clipboard_retry();

// The block's bytes when its size is 1..limit: an empty block is invalid, a larger one over the
// limit.
Result<std::span<const std::uint8_t>> lock_global_block(std::span<const std::uint8_t> block,
                                                        std::size_t limit);

// A block to hand to the clipboard: 1..kMaxClipboardBlock bytes, else the limit sentence.
Result<platform::ClipboardBlock> global_block_from_bytes(platform::ClipboardBlock bytes);

}  // namespace kivo::transfer

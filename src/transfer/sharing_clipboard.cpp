#include "transfer/sharing_clipboard.h"

#include <atomic>

namespace kivo::transfer {
namespace {

constexpr std::string_view clipboard_access_sentence =
    "Não foi possível acessar a área de transferência do Windows.";

// The desktop's clipboard is not reachable from this build: every access is refused.
SharingClipboard unreachable_clipboard() {
  SharingClipboard out;
  out.read_files = []() -> Result<std::vector<std::filesystem::path>> {
    return error_from_static(clipboard_access_sentence);
  };
  out.read_text = []() -> Result<std::optional<std::string>> {
    return error_from_static(clipboard_access_sentence);
  };
  out.write_text = [](std::string_view) -> Result<void> {
    return error_from_static(clipboard_access_sentence);
  };
  out.write_files = [](std::span<const std::filesystem::path>) -> Result<void> {
    return error_from_static(clipboard_access_sentence);
  };
  out.sequence_number = [] { return std::uint32_t{0}; };
  return out;
}

const SharingClipboard& program_clipboard() {
  static const SharingClipboard clipboard = unreachable_clipboard();
  return clipboard;
}

std::atomic<const SharingClipboard*> installed{nullptr};

}  // namespace

const SharingClipboard& sharing_clipboard() {
  const SharingClipboard* current = installed.load();
  return current != nullptr ? *current : program_clipboard();
}

ScopedSharingClipboard::ScopedSharingClipboard(SharingClipboard clipboard)
    : previous_(installed.load()), installed_(std::move(clipboard)) {
  installed.store(&installed_);
}

ScopedSharingClipboard::~ScopedSharingClipboard() { installed.store(previous_); }

}  // namespace kivo::transfer

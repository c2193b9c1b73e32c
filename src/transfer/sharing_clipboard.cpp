/*
 * Selects which SharingClipboard the transfer code sees. sharing_clipboard returns the one a
 * ScopedSharingClipboard installed through an atomic pointer, or else a function-static wrapper of
 * the desktop clipboard built on first use. Each installer stores the pointer it replaced and puts
 * it back on destruction, so installs nest when they are destroyed in reverse order.
 */
#include "transfer/sharing_clipboard.h"

#include <atomic>

#include "transfer/clipboard.h"

namespace kivo::transfer {
namespace {

// The desktop's clipboard.
SharingClipboard desktop_clipboard() {
  SharingClipboard out;
  out.read_files = read_clipboard_files;
  out.read_text = read_clipboard_text;
  out.write_text = write_clipboard_text;
  // Adapts the span interface by copying the paths into the vector that write_clipboard_files
  // takes.
  out.write_files = [](std::span<const std::filesystem::path> paths) {
    return write_clipboard_files(std::vector<std::filesystem::path>(paths.begin(), paths.end()));
  };
  out.sequence_number = clipboard_sequence_number;
  return out;
}

const SharingClipboard& program_clipboard() {
  static const SharingClipboard clipboard = desktop_clipboard();
  return clipboard;
}

// Points into the most recent ScopedSharingClipboard's own member; it is null when none is alive.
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

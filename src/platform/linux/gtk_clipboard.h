// The clipboard on Linux: the X CLIPBOARD selection through GTK, every GTK call made on the UI
// thread (the thread that runs the default GLib main context). Text blocks meet the selection's
// UTF-8 text, file blocks its text/uri-list of local file:// addresses, and the drop effect its
// x-special/gnome-copied-files. Each put claims the selection with every block put since the last
// empty. A read asks the selection's owner and waits at most 1 s by the platform's clock, then
// reports busy; a write waits up to 10 s for the UI thread. "Open" is a hold among the program's
// own threads, since X has none. The sequence number counts the selection's changes of owner,
// ours included.
#pragma once

#include <memory>

#include "platform/clipboard.h"

namespace kivo::platform {

class GtkSelectionClipboard final : public Clipboard {
 public:
  GtkSelectionClipboard();
  ~GtkSelectionClipboard() override;
  GtkSelectionClipboard(const GtkSelectionClipboard&) = delete;
  GtkSelectionClipboard& operator=(const GtkSelectionClipboard&) = delete;

  bool open() override;
  void close() override;
  ClipboardResult<bool> has_format(ClipboardFormat format) override;
  ClipboardResult<ClipboardBlock> get(ClipboardFormat format) override;
  bool empty() override;
  bool put(ClipboardFormat format, ClipboardBlock block) override;
  ClipboardFormat register_format(std::string_view name) override;
  std::uint32_t sequence_number() override;
  std::uint32_t drop_count(std::span<const std::uint8_t> drop) override;
  std::optional<std::u16string> drop_name(std::span<const std::uint8_t> drop,
                                          std::uint32_t index) override;

  struct Shared;

 private:
  bool held_here() const;
  std::optional<std::vector<std::string>> targets();

  std::shared_ptr<Shared> shared_;
};

}  // namespace kivo::platform

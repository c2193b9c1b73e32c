/*
 * Resolves and prepares the destination of received files. transfer_folder_path looks up Downloads
 * inside a normal-user scope and appends the fixed folder name. create_receive_folder runs under
 * the caller's identity. It checks the base for links before and after creating it, then creates a
 * randomly named child, checks that too, and returns its path with the open handle.
 */
#include "transfer/received_folder.h"

#include "base/random.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/protected_files.h"
#include "platform/transfer_files.h"
#include "transfer/normal_user.h"

namespace kivo::transfer {

Result<std::filesystem::path> transfer_folder_path() {
  return run_as_normal_user([]() -> Result<std::filesystem::path> {
    const platform::KnownFolders* folders = platform::current().folders;
    const auto downloads = folders == nullptr ? std::nullopt : folders->downloads();
    // A missing folder facility, no Downloads folder, or a relative Downloads path all give the
    // same sentence.
    if (!downloads || !downloads->is_absolute()) {
      return base::error_from_static(downloads_missing_sentence);
    }
    return *downloads / received_folder_name;
  });
}

Result<void> reject_transfer_folder_links(const std::filesystem::path& path) {
  // Walks from path up through each parent and stops at the root, where parent_path returns the
  // path itself; for example, /home/u/Downloads/Vimbo is checked, then /home/u/Downloads, /home/u,
  // /home and /.
  for (std::filesystem::path entry = path;; entry = entry.parent_path()) {
    const auto state = platform::item_state(entry);
    if (!state) return base::error_from_static(folder_unverified_sentence);
    if (*state == platform::ItemState::redirected) {
      return base::error_from_static(folder_links_sentence);
    }
    if (entry == entry.parent_path()) return {};
  }
}

Result<ReceiveFolder> create_receive_folder(const std::filesystem::path& base) {
  // The base is checked before creation, so nothing is created through a link, and again
  // afterwards, so the entries create_folder_chain just made are checked as well.
  if (auto checked = reject_transfer_folder_links(base); !checked) {
    return std::unexpected(checked.error());
  }
  if (!platform::create_folder_chain(base)) return base::error_from_static(base_folder_sentence);
  if (auto checked = reject_transfer_folder_links(base); !checked) {
    return std::unexpected(checked.error());
  }
  ReceiveFolder folder;
  // The child's name comes from base::random_hex(16); a failure of create_new_folder gives
  // receive_folder_sentence.
  folder.path = base / base::random_hex(16);
  auto handle = platform::create_new_folder(folder.path);
  if (!handle) return base::error_from_static(receive_folder_sentence);
  folder.handle = std::move(*handle);
  if (auto checked = reject_transfer_folder_links(folder.path); !checked) {
    return std::unexpected(checked.error());
  }
  return folder;
}

}  // namespace kivo::transfer

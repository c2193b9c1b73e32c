/*
 * Builds, seals, writes and reads the protected store file of one edition. Saving checks and
 * creates the folder, restricts it to the user, serializes and seals the store with the edition's
 * entropy, then swaps it in through a temporary file; loading reads with a size cap, opens the
 * seal, parses and validates. Each failing step yields the store_failure sentence, except that a
 * missing file loads as an empty store.
 */
#include "saved/store_file.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/protected_files.h"
#include "platform/user_account.h"
#include "saved/sentences.h"
#include "saved/store_json.h"
#include "saved/validation.h"

namespace kivo::saved {
namespace {

std::unexpected<Error> failure() { return error_from_static(store_failure); }

constexpr std::size_t max_user_sid_chars = 256;

// Only these two edition words name a store; any other text, the empty one included, makes
// saved_store_path fail before a path is built.
bool is_store_edition(std::string_view edition) {
  return edition == "client" || edition == "technician";
}

// Views the text's characters as bytes without copying; the span is valid only while text is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes the sealed bytes under a new temporary name in the folder and renames it over the store
// file, checking the store's path again just before the rename. Any failure removes the
// temporary file and leaves the store file as it was.
Result<void> replace_store_file(const std::filesystem::path& path,
                                std::span<const std::uint8_t> sealed) {
  const std::filesystem::path temp = path.parent_path() / (random_hex_id() + ".tmp");
  // The && chain stops at the first failure: nothing is renamed unless the write was flushed and
  // the path was found free of links just before.
  const bool replaced = platform::write_new_file_flushed(temp, sealed).has_value() &&
                        check_no_redirection(path).has_value() &&
                        platform::rename_replacing(temp, path).has_value();
  if (replaced) return {};
  std::error_code ignored;
  // Removal errors are ignored, since the store failure is what gets reported.
  std::filesystem::remove(temp, ignored);
  return failure();
}

}  // namespace

Result<std::filesystem::path> saved_store_path(std::string_view edition) {
  if (!is_store_edition(edition)) return failure();
  const platform::KnownFolders* folders = platform::current().folders;
  if (folders == nullptr) return failure();
  auto local = folders->local_app_data();
  if (!local) return failure();
  std::filesystem::path path =
      *local / "KivoUSB" / "saved-machines" / (std::string(edition) + ".bin");
  // The check runs each time the path is asked for, so every save and load checks again.
  if (auto checked = check_no_redirection(path); !checked) return std::unexpected(checked.error());
  return path;
}

Result<void> check_no_redirection(const std::filesystem::path& path) {
  std::error_code ec;
  // Made absolute so the walk below climbs real parent folders rather than stopping at the start
  // of a relative path.
  std::filesystem::path item = std::filesystem::absolute(path, ec);
  if (ec) return failure();
  // Checks the item, then each parent: for /a/b/c.bin that is /a/b/c.bin, /a/b, /a and /, stopping
  // when parent_path gives the same path (the root) or nothing.
  for (;;) {
    auto state = platform::item_state(item);
    // An unreadable state counts as failure just like a redirected one.
    if (!state || *state == platform::ItemState::redirected) return failure();
    std::filesystem::path parent = item.parent_path();
    if (parent == item || parent.empty()) return {};
    item = std::move(parent);
  }
}

Result<std::string> saved_store_user_sid() {
  const platform::UserAccount* account = platform::current().user_account;
  if (account == nullptr) return failure();
  auto sid = account->user_sid();
  if (!sid) return failure();
  // Text beyond 256 characters is cut off before the check, not refused; the check then needs the
  // "S-1-" prefix and only 'S', dashes and digits.
  std::string text = sid->substr(0, max_user_sid_chars);
  const bool well_formed = text.starts_with("S-1-") && std::ranges::all_of(text, [](char c) {
    return c == 'S' || c == '-' || (c >= '0' && c <= '9');
  });
  if (!well_formed) return failure();
  return text;
}

Result<base::Secret> protect_saved_data(std::span<const std::uint8_t> bytes,
                                        std::string_view edition, ProtectDirection direction) {
  // The input cap is checked before the platform is called; the output gets the same cap below.
  if (bytes.size() > max_protected_bytes) return failure();
  const platform::DataProtection* protection = platform::current().data_protection;
  if (protection == nullptr) return failure();
  const std::string entropy = std::string(store_entropy_prefix) + std::string(edition);
  auto output = direction == ProtectDirection::protect
                    ? protection->protect(bytes, bytes_of(entropy))
                    : protection->unprotect(bytes, bytes_of(entropy));
  // An empty result is refused as well, so a sealed or opened store is never zero bytes long.
  if (!output || output->empty() || output->size() > max_protected_bytes) return failure();
  return std::move(*output);
}

Result<void> save_saved_store(std::string_view edition, const Store& store) {
  auto path = saved_store_path(edition);
  if (!path) return std::unexpected(path.error());
  const std::filesystem::path folder = path->parent_path();
  if (auto checked = check_no_redirection(folder); !checked) return checked;
  // Made the one way every writer of the program's own files makes its folder, the local
  // application data folder included: <local>/KivoUSB/saved-machines.
  const std::filesystem::path local = folder.parent_path().parent_path();
  if (!platform::open_private_folder(local, folder.lexically_relative(local))) return failure();
  // Checked again because opening the folder may have created new folders along the path.
  if (auto checked = check_no_redirection(folder); !checked) return checked;
  // The user's identity only has to be readable here; its text is not used.
  if (!saved_store_user_sid() || !platform::restrict_folder_to_user(folder)) return failure();

  const base::Secret text = saved_store_json(store);
  // The JSON cap is checked before sealing, so a saved store stays within what the loader accepts.
  if (text.size() > max_store_json_bytes) return failure();
  auto sealed = protect_saved_data(text.span(), edition, ProtectDirection::protect);
  if (!sealed) return std::unexpected(sealed.error());
  return replace_store_file(*path, sealed->span());
}

Result<Store> load_saved_store(std::string_view edition) {
  auto path = saved_store_path(edition);
  if (!path) return std::unexpected(path.error());
  auto content = platform::read_protected_file(*path, max_protected_bytes);
  if (!content) {
    // Only a missing file means nothing was saved yet; any other read fault is a failure, not an
    // empty store.
    if (content.error() == platform::ReadFault::missing) return Store{};
    return failure();
  }
  auto plain = protect_saved_data(content->span(), edition, ProtectDirection::unprotect);
  if (!plain) return std::unexpected(plain.error());
  if (plain->size() > max_store_json_bytes) return failure();
  auto store = parse_saved_store(plain->view());
  if (!store) return failure();
  // A file that parses but breaks a store rule is refused as a whole.
  if (auto valid = validate_store(*store); !valid) return std::unexpected(valid.error());
  return std::move(*store);
}

}  // namespace kivo::saved

/*
 * Derives a per-user instance key from the profile folder path and claims the platform's instance
 * lock under it, telling the caller whether this start is the first.
 */
#include "saved/single_instance.h"

#include <span>

#include "account/account_text.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/text.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "saved/tray_signals.h"

namespace kivo::saved {

std::string instance_key(std::string_view profile_path) {
  // Lower-casing before hashing makes paths that differ only in letter case give the same key.
  const auto digest = base::sha256(account::lower_case(profile_path));
  return base::hex_lower(std::span(digest).first(12));
}

Result<InstanceClaim> acquire_single_instance() {
  const platform::KnownFolders* folders = platform::current().folders;
  const auto profile = folders != nullptr ? folders->profile() : std::nullopt;
  // A profile path that is missing or not valid UTF-8 yields no key at all.
  if (!profile || !base::is_valid_utf8(profile->native())) {
    return error_from_static("Não foi possível identificar o usuário do Cliente.");
  }
  platform::InstanceLocks* locks = platform::current().instances;
  if (locks == nullptr) return error_from_static("Não foi possível verificar a instância do Cliente.");
  // The callback only posts the show-window command for the tray loop; release ordering publishes
  // it to that thread.
  auto claimed = locks->claim(instance_key(profile->native()), [] {
    tray_command.store(tray_show_main_window, std::memory_order_release);
  });
  if (claimed) return InstanceClaim{true, std::move(*claimed)};
  if (claimed.error() == platform::InstanceRefusal::another_instance) return InstanceClaim{false, {}};
  // Any refusal other than another running instance is a failure, not a second start.
  return error_from_static("Não foi possível verificar a instância do Cliente.");
}

}  // namespace kivo::saved

#include "saved/single_instance.h"

#include <cstdlib>
#include <span>

#include "account/account_text.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "saved/tray_signals.h"

namespace kivo::saved {

std::string instance_key(std::string_view profile_path) {
  const auto digest = base::sha256(account::lower_case(profile_path));
  return base::hex_lower(std::span(digest).first(12));
}

Result<InstanceClaim> acquire_single_instance() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !base::is_valid_utf8(home)) {
    return error_from_static("Não foi possível identificar o usuário do Cliente.");
  }
  platform::InstanceLocks* locks = platform::current().instances;
  if (locks == nullptr) return error_from_static("Não foi possível verificar a instância do Cliente.");
  auto claimed = locks->claim(instance_key(home), [] {
    tray_command.store(tray_show_main_window, std::memory_order_release);
  });
  if (claimed) return InstanceClaim{true, std::move(*claimed)};
  if (claimed.error() == platform::InstanceRefusal::another_instance) return InstanceClaim{false, {}};
  return error_from_static("Não foi possível verificar a instância do Cliente.");
}

}  // namespace kivo::saved

// One client per user: the instance key made from the user's profile folder (the known folders'
// profile: under elevation the desktop user's own, never root's), and the claim of the instance lock whose holder shows its main window when a
// second start asks it to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo::saved {

struct InstanceClaim {
  bool first = true;
  // Held until the program's run ends; releasing it lets another instance start.
  std::shared_ptr<void> guard;
};

// 24 lowercase hexadecimal digits: the first 12 bytes of the SHA-256 of the full lower-case form
// of the profile path, so a path in other letter case names the same instance.
std::string instance_key(std::string_view profile_path);

// The guard of the first instance (a show request of the same user then stores tray request 1);
// {first: false} when another instance runs (it was asked to show itself); "Não foi possível
// identificar o usuário do Cliente." without a usable profile folder, "Não foi possível verificar a
// instância do Cliente." when the lock cannot be taken.
Result<InstanceClaim> acquire_single_instance();

}  // namespace kivo::saved

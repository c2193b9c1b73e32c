// Failure messages that show a SharingStatus as its JSON form.
#pragma once

#include <ostream>

#include "transfer/transfer_state.h"

namespace kivo::transfer {

inline void PrintTo(const SharingStatus& status, std::ostream* out) {
  *out << serialize_sharing_status(status).dump();
}

}  // namespace kivo::transfer

// The result of an update check: one of four status words and the version it concerns. Written
// compactly as {"status": ..., "version": ...} in this order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::update {

enum class UpdateWord { up_to_date, ready, outdated, unavailable };

inline std::string_view update_word_text(UpdateWord word) {
  switch (word) {
    case UpdateWord::up_to_date:
      return "up_to_date";
    case UpdateWord::ready:
      return "ready";
    case UpdateWord::outdated:
      return "outdated";
    case UpdateWord::unavailable:
      break;
  }
  return "unavailable";
}

struct UpdateStatus {
  UpdateWord status = UpdateWord::unavailable;
  std::optional<std::string> version;
};

inline nlohmann::ordered_json update_status_json(const UpdateStatus& status) {
  nlohmann::ordered_json out;
  out["status"] = update_word_text(status.status);
  out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nullptr;
  return out;
}

// Compact JSON, no spaces or line breaks.
inline std::string serialize_update_status(const UpdateStatus& status) {
  return update_status_json(status).dump();
}

}  // namespace kivo::update

#include "reports/report_text.h"

namespace kivo::reports {

std::optional<std::string> write_report_text(const nlohmann::json& document) {
  try {
    // nlohmann::json keeps object members in a std::map: ascending byte order everywhere.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace kivo::reports

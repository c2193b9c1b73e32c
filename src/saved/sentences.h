// The fixed sentences of the saved authorizations that more than one file gives.
#pragma once

#include <string_view>

namespace kivo::saved {

// Every failure of the store: path, folder, protection, size, reading, validation, saving.
inline constexpr std::string_view store_failure =
    "Não foi possível proteger as autorizações neste Windows.";

// A saved-machine reply of the service that cannot be read.
inline constexpr std::string_view service_reply_failure =
    "Não foi possível consultar as máquinas autorizadas. Verifique a internet e tente novamente.";

}  // namespace kivo::saved

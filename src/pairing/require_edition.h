// The edition check of the pairing state's operations.
#pragma once

#include <string_view>

#include "base/result.h"

namespace kivo::pairing {

struct PairingState;

inline constexpr std::string_view edition_sentence =
    "Esta ação não está disponível nesta edição do aplicativo.";

// Nothing when the running edition word equals wanted byte for byte; else edition_sentence.
Result<void> require_edition(const PairingState& state, std::string_view wanted);

}  // namespace kivo::pairing

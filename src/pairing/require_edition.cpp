/*
 * Compares the state's edition word with the word an operation needs.
 */
#include "pairing/require_edition.h"

#include "pairing/pairing_state.h"

namespace kivo::pairing {

Result<void> require_edition(const PairingState& state, std::string_view wanted) {
  if (state.role != wanted) return error_from_static(edition_sentence);
  return {};
}

}  // namespace kivo::pairing

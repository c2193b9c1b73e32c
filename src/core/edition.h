// The edition the process runs as, stored once at start-up in a process-wide write-once cell.
// Every edition-specific decision reads it; the journal writes its word as the record's role.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::core {

enum class Edition : std::uint8_t { technician, client };

// "technician" or "client".
std::string_view edition_word(Edition edition);

// Stores the edition when the cell is still empty and answers true; otherwise leaves the first
// value in place and answers false. Safe from any thread.
bool set_edition(Edition edition);

// The stored edition, nothing before set_edition.
std::optional<Edition> current_edition();

// For tests only: empties the cell so the next test can store its own edition. The program
// never calls it.
namespace test_hooks {
void reset_edition_for_tests();
}

}  // namespace kivo::core

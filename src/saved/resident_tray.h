// The resident client's icon: started by the setup hook of the client edition, its requests
// stored in tray_command for the session watcher, its presence in tray_icon_present, and closed
// before the program ends.
#pragma once

#include "base/clock.h"
#include "base/result.h"

namespace kivo::saved {

inline constexpr std::string_view tray_tip = "Vimbo Cliente — Abrir ou encerrar acesso";

// Creates the icon and waits at most 3 s (on the clock) for its report: "Não foi possível criar
// o ícone do Cliente na bandeja do Windows." unless the icon exists.
Result<void> start_resident_tray(base::Clock& clock);

// Asks the icon to go and waits until it is gone, at most 300 ms in steps of 5 ms.
void close_resident_tray(base::Clock& clock);

}  // namespace kivo::saved

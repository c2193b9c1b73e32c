// The customer's privacy cover: one opaque window over every monitor that the local person sees
// and screen capture does not, shown only once the display has proved that it keeps a window out
// of capture, re-checked every 250 ms and on every display change. Ctrl+Shift+F11 takes it down
// and ends the attendance; so does any end the cover was not asked for, through
// privacy_cover_ended_locally (privacy_cover_signal.h), which the session watcher takes.
// One cover thread at a time for the whole process.
#pragma once

#include <string_view>

#include "base/result.h"
#include "remote/privacy_cover_signal.h"

namespace kivo::remote {

inline constexpr std::string_view cover_not_excluded_sentence =
    "Este Windows não confirmou a exclusão da tela de privacidade da captura. A tela local "
    "permaneceu disponível; a privacidade não foi ativada.";

// Turns the cover on (waiting up to 5 s for it to be verified) or off.
Result<void> set_privacy_cover(bool enabled);
// Takes the cover down, best effort.
void hide_privacy_cover();

}  // namespace kivo::remote

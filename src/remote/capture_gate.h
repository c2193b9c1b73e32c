// The interactive-desktop gate: capture and input work only while the program's session is the
// active one at the console, on the interactive window station and on the normal user desktop
// (not the secure desktop of an elevation prompt, the lock screen or the sign-in screen).
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/desktop_probe.h"

namespace kivo::remote {

// The one sentence of every refusal by the gate.
inline constexpr std::string_view interactive_desktop_unavailable =
    "A tela interativa não está disponível. Desbloqueie o Windows e conclua eventuais avisos de "
    "UAC localmente; tela segura e login não são controlados pelo Vimbo.";

// True when both names have the same length and are equal ignoring ASCII letter case only.
bool object_name_is(std::string_view name, std::string_view expected);

// The input desktop, held open for the caller's work (released with the object), or the gate's
// sentence. Asks, in this order: the session's connect state, the window station's name, the
// input desktop, its name, and the calling thread's desktop name.
Result<std::unique_ptr<platform::InputDesktop>> check_interactive_desktop();

}  // namespace kivo::remote

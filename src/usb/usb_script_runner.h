// Running the fixed USB scripts with administrator rights: refused while an earlier elevated
// script still runs, encoded for PowerShell's -EncodedCommand and handed to the elevated runner,
// which waits up to 45 s. A failure of the elevated run is remembered in the session's record as
// its cleanup message (and a process that outlived the wait as its pending process).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/fixed_text.h"
#include "usb/usb_session.h"

namespace kivo::base {
class Clock;
}

namespace kivo::usb {

// The installed platform's clock, else the machine's.
base::Clock& usb_clock();

// While the record holds a pending elevated process that has not ended (or cannot be asked):
// "Uma operação USB ainda está em andamento no Windows. Aguarde para limpar."; a finished one is
// closed and forgotten.
Result<void> settle_pending_usb_process(UsbSession& usb);

// How far an elevated script got, for a caller that must know what Windows may hold.
enum class ScriptReach {
  // Refused before the elevated start, or the start was declined or refused.
  not_started,
  // Ended by itself with a non-zero exit code: one of its own checks stopped it, or a command it
  // ran failed, perhaps after changing something.
  ended_non_zero,
  // Ended with 0, could not be followed, or still ran after the wait.
  may_have_run,
};

// Runs the script elevated under the stage (one journal record, "ok" or "error"). Failures
// before the elevated start change nothing in the record; the elevated run's failures give their
// USB sentence, which also becomes the cleanup message. reach, when given, tells how far the
// script got. Blocking, up to 45 s.
Result<void> run_usb_script(UsbSession& usb, std::string_view script, core::FixedText stage,
                            ScriptReach* reach = nullptr);

// The builder's error unchanged, or the forced bind run under "usb.bind_force".
Result<void> run_forced_bind(const Result<std::string>& script, UsbSession& usb);

// Releases the binding of that GUID: the pending process settled, the GUID's form ("GUID de
// compartilhamento inválido.") and usbipd.exe's trust checked, then the unbind script under
// "usb.unbind".
Result<void> unbind_share(UsbSession& usb, const std::filesystem::path& usbipd_path,
                          std::string_view guid);

}  // namespace kivo::usb

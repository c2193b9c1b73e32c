// Steps shared by the tunnel service's operations: the clock they time themselves by and the
// check of an elevated run left pending by an earlier operation.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "vpn/vpn_state.h"

namespace kivo::vpn {

// The installed platform's clock, else the machine's.
base::Clock& tunnel_clock();

// Without a pending elevated run, or once it has ended (its handle is then closed and
// forgotten), nothing; while it still runs (or cannot be asked), "Uma operação VPN ainda está em
// andamento no Windows. Aguarde para tentar novamente.".
Result<void> settle_pending_operation(VpnState& state);

}  // namespace kivo::vpn

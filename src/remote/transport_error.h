// Channel socket failures and successes as journal records, and the one sentence a failure
// shows.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/fixed_text.h"
#include "platform/tcp.h"

namespace kivo::remote {

// The reason code of a socket failure: "remote_refused", "remote_reset", "remote_unreachable",
// "remote_timeout", "remote_eof" or "remote_io".
core::FixedText transport_reason(const platform::SocketError& failure);

// Writes the failure's record (stage, "error", its reason, the error number as exit code) and
// gives "A <stage phrase> falhou: <cause>. Envie o relatório nos dois computadores.".
Error classify_transport_error(core::FixedText stage, const platform::SocketError& failure);

// A record of stage with outcome "ok" and the optional count.
void record_stage_ok(core::FixedText stage, std::optional<std::uint64_t> count = std::nullopt);

// A record of stage with outcome "error" and reason, nothing else.
void record_stage_error(core::FixedText stage, core::FixedText reason);

// The same record, then the error result of sentence.
std::unexpected<Error> record_stage_error_text(core::FixedText stage, core::FixedText reason,
                                               std::string_view sentence);

}  // namespace kivo::remote

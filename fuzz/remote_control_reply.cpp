// The technician's reply reader past the body reader: lines of any bytes, each read as a control
// reply and applied in turn to one session awaiting a barrier, a configure and a privacy answer,
// until one is refused. Whatever is accepted leaves the session within its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "remote/control_replies.h"
#include "remote/remote_session.h"
#include "remote/stream_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivo::remote;
  RemoteStartParams params;
  params.role = "technician";
  params.session_id = "0123456789abcdef0123456789abcdef";
  RemoteSession session(std::move(params), std::make_shared<const RemoteServices>());
  session.quality_state = *derive_effective_settings(StreamSettings{});
  session.next_request_id.store(4);
  session.pending_barrier_id.store(1);
  session.pending_configure_id.store(2);
  session.pending_privacy_id.store(3);
  session.privacy_pending.store(true);

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto reply = read_control_reply(line);
    if (!reply) continue;
    const std::uint64_t configure_before = session.pending_configure_id.load();
    if (!apply_control_reply(session, *reply)) break;
    const QualityState& quality = session.quality_state;
    if (!check_applied_profile(quality.requested, quality.effective)) std::abort();
    if (session.pending_configure_id.load() != configure_before &&
        session.pending_configure_id.load() != 0) {
      std::abort();
    }
    if (session.privacy_error && session.privacy_error->size() > 256) std::abort();
    if (session.acked_barrier_id.load() > 1) std::abort();
  }
  return 0;
}

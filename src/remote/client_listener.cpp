#include "remote/client_listener.h"

#include <chrono>
#include <optional>

#include "remote/authorization_check.h"
#include "remote/channel_socket.h"
#include "remote/remote_session.h"
#include "remote/session_threads.h"
#include "remote/transport_error.h"
#include "remote/video_sender.h"
#include "transfer/data_worker.h"

namespace kivo::remote {
namespace {

constexpr std::chrono::seconds creation_limit{20};

// Prepares the firewall and creates the session's rule: its record, or the sentence (a rule
// whose creation failed has been removed again).
Result<RemoteFirewallRule> create_rule(const RemoteSession& session) {
  const RemoteServices& services = *session.services;
  if (auto prepared = services.prepare_firewall(); !prepared) {
    return std::unexpected(prepared.error());
  }
  auto program = services.program_path();
  if (!program) return error_from_static(unidentified_program_sentence);
  RemoteFirewallRule rule;
  rule.interface_name = session.interface_name;
  rule.session_id = session.session_id;
  rule.role = session.role;
  rule.credential = session.credential.clone();
  rule.local_address = session.local_address;
  rule.peer_address = session.peer_address;
  rule.rule_name = remote_rule_name(session.session_id);
  rule.program_path = std::move(*program);
  auto created = services.run_script(rule_creation_script(rule), "remote.firewall",
                                     "A preparação do acesso remoto",
                                     std::chrono::duration_cast<base::Duration>(creation_limit));
  if (!created) {
    drop_remote_firewall_rule(rule, services.run_script);
    return std::unexpected(created.error());
  }
  return rule;
}

void store_rule(RemoteSession& session, RemoteFirewallRule rule) {
  std::lock_guard lock(session.firewall_rule_mutex);
  if (session.firewall_rule) drop_remote_firewall_rule(*session.firewall_rule, session.services->run_script);
  session.firewall_rule = std::move(rule);
}

}  // namespace

Result<void> run_remote_listener(const std::shared_ptr<RemoteSession>& session) {
  if (auto checked = check_remote_authorization(SessionParameters{
          session->interface_name, session->session_id, session->role, session->credential,
          session->local_address, session->peer_address});
      !checked) {
    return checked;
  }
  auto rule = create_rule(*session);
  if (!rule) return std::unexpected(rule.error());
  store_rule(*session, std::move(*rule));
  if (!session->is_active()) return {};

  auto video = bind_channel_listener(*session, video_port);
  if (!video) return std::unexpected(video.error());
  auto control = bind_channel_listener(*session, control_port);
  if (!control) return std::unexpected(control.error());
  auto data = bind_channel_listener(*session, data_port);
  if (!data) return std::unexpected(data.error());

  auto data_listener = std::make_shared<platform::TcpListener>(std::move(*data));
  auto data_worker = start_session_thread(session, [session, data_listener] {
    transfer::run_sharing_listener(session, std::move(*data_listener));
  });
  if (!data_worker) return error_from_static(thread_start_failed_sentence);
  record_stage_ok("remote.listen");
  session->set_status("waiting");
  auto control_listener = std::make_shared<platform::TcpListener>(std::move(*control));
  auto receiver = start_session_thread(session, [session, control_listener] {
    control_receiver_thread(session, std::move(*control_listener));
  });
  if (!receiver) {
    join_started(data_worker);
    return error_from_static(thread_start_failed_sentence);
  }

  Result<void> sent = run_video_sender(session, accept_channel(*session, *video, ChannelKind::video));
  if (!sent) fail_remote_session(*session, sent.error().sentence());
  join_started(receiver);
  join_started(data_worker);
  video->close();
  return sent;
}

}  // namespace kivo::remote

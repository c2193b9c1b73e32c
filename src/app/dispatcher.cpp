/*
 * Routes one page call through the edition gate, the table lookup, the per-argument JSON type
 * check and the state lookups, then runs the row's body and turns its result into one reply. Each
 * refusing helper answers the call itself. That is why dispatch_command returns true after every
 * refusal and false only for a name the table lacks. Window rows run inline on the calling thread.
 * Other rows move the reply, the body and the prepared CommandCall into one runtime task.
 */
#include "app/dispatcher.h"

#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include "account/auth_state.h"
#include "pairing/pairing_state.h"
#include "remote/remote_state.h"
#include "remote/viewer_window_state.h"
#include "saved/saved_state.h"
#include "update/update_state.h"

namespace kivo::app {
namespace {

// ArgType::number accepts any JSON number, integer or floating. optional_boolean accepts null as
// well as true or false. A value outside the enumeration falls through to false.
bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::text:
      return value.is_string();
    case ArgType::boolean:
      return value.is_boolean();
    case ArgType::number:
      return value.is_number();
    case ArgType::object:
      return value.is_object();
    case ArgType::optional_boolean:
      return value.is_boolean() || value.is_null();
  }
  return false;
}

// Consumes the body: a JSON result becomes a JSON reply, a byte vector becomes a binary reply, and
// the remaining alternative is sent as the error.
void answer(platform::Reply& reply, platform::ReplyBody body) {
  std::visit(
      [&reply](auto&& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
          reply.json(std::move(value));
        } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
          reply.bytes(std::move(value));
        } else {
          reply.error(std::move(value));
        }
      },
      std::move(body));
}

// Looks up one state of the row; false (and the call refused) when it is not registered.
template <class T>
bool look_up(const Shell& shell, std::uint16_t receives, Receives flag, std::string_view name,
             std::shared_ptr<T>& slot, platform::Invocation& call) {
  // A row that does not ask for this state leaves the slot empty, and the state counts as found.
  if ((receives & flag) == 0) return true;
  slot = shell.states.get<T>();
  if (slot) return true;
  call.reply.error(Error(state_error_sentence(call.command, name)));
  return false;
}

bool look_up_states(const Shell& shell, const CommandSpec& row, CommandCall& target,
                    platform::Invocation& call) {
  const auto r = row.receives;
  // The && chain stops at the first missing state, so the refusal names only that one and the
  // later slots stay empty.
  return look_up(shell, r, receives_pairing, "PairingState", target.pairing, call) &&
         look_up(shell, r, receives_auth, "AuthState", target.auth, call) &&
         look_up(shell, r, receives_remote, "RemoteState", target.remote, call) &&
         look_up(shell, r, receives_viewer, "ViewerWindowState", target.viewer, call) &&
         look_up(shell, r, receives_saved, "SavedMachinesState", target.saved, call) &&
         look_up(shell, r, receives_update, "UpdateState", target.update, call);
}

// The edition gate. Refuses the call (and answers it) when the technician edition has no
// signed-in technician for a command outside the open list.
bool passes_gate(Shell& shell, std::span<const CommandSpec> table, platform::Invocation& call) {
  // The gate runs before the name is matched, so even an unknown command is refused when
  // PairingState is not registered.
  const auto pairing = shell.states.get<pairing::PairingState>();
  if (!pairing) {
    call.reply.error(Error(state_error_sentence(call.command, "PairingState")));
    return false;
  }
  if (!command_needs_technician_session(table, pairing->role, call.command)) {
    return true;
  }
  const auto auth = shell.states.get<account::AuthState>();
  if (!auth) {
    call.reply.error(Error(state_error_sentence(call.command, "AuthState")));
    return false;
  }
  if (auto signed_in = account::require_technician_session(*auth); !signed_in) {
    call.reply.error(std::move(signed_in.error()));
    return false;
  }
  return true;
}

}  // namespace

std::string argument_error_sentence(std::string_view command, std::string_view key) {
  return "O comando " + std::string(command) + " recebeu o argumento " + std::string(key) +
         " ausente ou com tipo inválido.";
}

std::string state_error_sentence(std::string_view command, std::string_view state) {
  return "O comando " + std::string(command) + " não encontrou o estado " + std::string(state) +
         ".";
}

bool dispatch_command(Shell& shell, std::span<const CommandSpec> table, platform::App& app,
                      platform::Invocation& call) {
  if (!passes_gate(shell, table, call)) return true;
  const CommandSpec* row = find_command(table, call.command);
  if (row == nullptr) return false;
  // Example: an optional_boolean key that is absent passes, one sent as null passes, and one sent
  // as a string is refused. Every other type must be present with its JSON type. The sentence uses
  // the table's name for the command.
  for (const auto& arg : row->args) {
    const auto value = call.args.find(arg.key);
    const bool missing = value == call.args.end();
    if (missing ? arg.type != ArgType::optional_boolean : !has_type(*value, arg.type)) {
      call.reply.error(Error(argument_error_sentence(row->name, arg.key)));
      return true;
    }
  }
  CommandCall target;
  target.command = row->name;
  target.window = call.window;
  target.app = &app;
  target.shell = &shell;
  if (!look_up_states(shell, *row, target, call)) return true;
  target.args = std::move(call.args);

  if (row->runs == Runs::window) {
    try {
      answer(call.reply, row->body(target));
    } catch (const std::exception&) {
      // A body that failed unexpectedly: the reply, still pending, answers as interrupted when
      // the call ends.
    }
    return true;
  }
  // The task owns copies of the body and the prepared call plus the moved reply, so it answers
  // after the hook has returned.
  shell.runtime.spawn([body = row->body, target = std::move(target),
                       reply = std::move(call.reply)]() mutable {
    answer(reply, body(target));
  });
  return true;
}

}  // namespace kivo::app

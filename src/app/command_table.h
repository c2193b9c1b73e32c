// The one table of the 55 page commands: each command's arguments with their JSON types,
// whether it runs on the user-interface thread or as a task, whether the technician edition
// lets it run without a signed-in technician (open) or not (gated), the application states it
// receives, and its body. The dispatcher and its tests are both derived from this table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.h"

namespace kivo::account {
class AuthState;
}
namespace kivo::pairing {
struct PairingState;
}
namespace kivo::remote {
struct RemoteState;
struct ViewerWindowState;
}  // namespace kivo::remote
namespace kivo::saved {
struct SavedMachinesState;
}
namespace kivo::update {
struct UpdateState;
}

namespace kivo::app {

struct Shell;

// optional_boolean: a boolean that may also be missing or null (which counts as false).
enum class ArgType : std::uint8_t { text, boolean, number, object, optional_boolean };

struct CommandArg {
  std::string_view key;  // camelCase, as the pages send it
  ArgType type;
};

enum class Runs : std::uint8_t { window, task };
enum class Access : std::uint8_t { open, gated };

// What a body receives besides its arguments: the calling window and the application handle
// are always at hand; the states are looked up by type before the body runs.
enum Receives : std::uint16_t {
  receives_nothing = 0,
  receives_window = 1U << 0U,
  receives_app = 1U << 1U,
  receives_pairing = 1U << 2U,
  receives_auth = 1U << 3U,
  receives_remote = 1U << 4U,
  receives_viewer = 1U << 5U,
  receives_saved = 1U << 6U,
  receives_update = 1U << 7U,
};

// One call as its body sees it: the checked arguments, the calling window, the application and
// the states of its row (the others stay null).
struct CommandCall {
  std::string_view command;
  nlohmann::json args;
  platform::WindowPtr window;
  platform::App* app = nullptr;
  Shell* shell = nullptr;
  std::shared_ptr<pairing::PairingState> pairing;
  std::shared_ptr<account::AuthState> auth;
  std::shared_ptr<remote::RemoteState> remote;
  std::shared_ptr<remote::ViewerWindowState> viewer;
  std::shared_ptr<saved::SavedMachinesState> saved;
  std::shared_ptr<update::UpdateState> update;
};

// A body answers with JSON, bytes or the user's sentence.
using CommandBody = platform::ReplyBody (*)(CommandCall& call);

struct CommandSpec {
  std::string_view name;
  std::vector<CommandArg> args;
  Runs runs;
  Access access;
  std::uint16_t receives;
  CommandBody body;
};

using CommandTable = std::vector<CommandSpec>;

// The program's table, in the order of the pages' reference.
const CommandTable& command_table();

// The row of the command with exactly this name (byte for byte), or null.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

// True when the edition word is exactly "technician" and the name is not an open command of
// the table (unknown names included).
bool command_needs_technician_session(std::span<const CommandSpec> table,
                                      std::string_view edition_word, std::string_view name);

}  // namespace kivo::app

#include "remote/input_event_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/json.h"

namespace kivo::remote {
namespace {

using nlohmann::json;

// Any JSON number, an integer read as the equal double.
std::optional<double> number_of(const json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> string_member(const json& object, std::string_view name) {
  const json* member = base::find_member(object, name);
  return member ? base::json_string(*member) : std::nullopt;
}

std::optional<bool> bool_member(const json& object, std::string_view name) {
  const json* member = base::find_member(object, name);
  return member ? base::json_bool(*member) : std::nullopt;
}

std::optional<InputEvent> read_move(const json& v) {
  if (!base::members_within(v, {"kind", "x", "y"})) return std::nullopt;
  const auto x = number_of(base::find_member(v, "x"));
  const auto y = number_of(base::find_member(v, "y"));
  if (!x || !y) return std::nullopt;
  return InputMove{*x, *y};
}

// A button or a key: its name under name_member, and "down".
template <class Event>
std::optional<InputEvent> read_press(const json& v, std::string_view name_member) {
  if (!base::members_within(v, {"kind", name_member, "down"})) return std::nullopt;
  auto name = string_member(v, name_member);
  const auto down = bool_member(v, "down");
  if (!name || !down) return std::nullopt;
  return Event{std::move(*name), *down};
}

std::optional<InputEvent> read_wheel(const json& v) {
  if (!base::members_within(v, {"kind", "delta"})) return std::nullopt;
  const json* delta = base::find_member(v, "delta");
  if (delta == nullptr) return std::nullopt;
  const auto value = base::json_integer(*delta, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max());
  if (!value) return std::nullopt;
  return InputWheel{static_cast<std::int32_t>(*value)};
}

std::optional<InputEvent> read_text(const json& v) {
  if (!base::members_within(v, {"kind", "text"})) return std::nullopt;
  auto text = string_member(v, "text");
  if (!text) return std::nullopt;
  return InputText{std::move(*text)};
}

}  // namespace

nlohmann::ordered_json input_event_json(const InputEvent& event) {
  nlohmann::ordered_json out;
  std::visit(
      [&out](const auto& e) {
        using Kind = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Kind, InputMove>) {
          out["kind"] = "move";
          out["x"] = e.x;
          out["y"] = e.y;
        } else if constexpr (std::is_same_v<Kind, InputButton>) {
          out["kind"] = "button";
          out["button"] = e.button;
          out["down"] = e.down;
        } else if constexpr (std::is_same_v<Kind, InputWheel>) {
          out["kind"] = "wheel";
          out["delta"] = e.delta;
        } else if constexpr (std::is_same_v<Kind, InputKey>) {
          out["kind"] = "key";
          out["code"] = e.code;
          out["down"] = e.down;
        } else if constexpr (std::is_same_v<Kind, InputText>) {
          out["kind"] = "text";
          out["text"] = e.text;
        } else {
          out["kind"] = "release";
        }
      },
      event);
  return out;
}

bool input_event_writable(const InputEvent& event) {
  const auto* move = std::get_if<InputMove>(&event);
  return move == nullptr || (std::isfinite(move->x) && std::isfinite(move->y));
}

std::optional<InputEvent> read_input_event(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto kind = string_member(value, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "move") return read_move(value);
  if (*kind == "button") return read_press<InputButton>(value, "button");
  if (*kind == "wheel") return read_wheel(value);
  if (*kind == "key") return read_press<InputKey>(value, "code");
  if (*kind == "text") return read_text(value);
  if (*kind == "release") return InputRelease{};
  return std::nullopt;
}

}  // namespace kivo::remote

/*
 * Parses JSON strictly and reads typed values out of it. The text must first be UTF-8; a raw NUL
 * is handled by parsing only what comes before it. Then nlohmann's SAX parser drives a builder
 * that assembles the tree itself, so a repeated member name or too deep a nesting stops the parse
 * where it appears. A last check rejects trailing whitespace when the limits ask. The accessors
 * are templates shared by the json and ordered_json overloads at the end.
 */
#include "base/json.h"

#include <unordered_set>
#include <vector>

#include "base/text.h"

namespace kivo::base {

namespace {

// Builds the document from the parser's events, refusing a repeated member name or too deep a
// nesting as soon as it is seen, and telling a syntax error apart from data after the value.
template <class Json>
class StrictBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Called only inside an object, so open_ is never empty here. Each object frame keeps its own
  // name set, so a repeat is caught at any level while equal names in sibling objects pass.
  // operator[] creates the member as null, and pending_ points at it until the next value event
  // fills it.
  bool key(string_t& name) {
    Frame& frame = open_.back();
    if (!frame.names.insert(name).second) return fail(JsonFault::duplicate_member);
    pending_ = &(*frame.value)[name];
    return true;
  }

  // complete_ is set once the outermost value has ended, so a parse error after that point means
  // extra input: "1 2" fails with trailing_data, while "[1," fails with syntax.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
    return fail(complete_ ? JsonFault::trailing_data : JsonFault::syntax);
  }

  Json take() { return std::move(root_); }
  std::optional<JsonFault> fault() const { return fault_; }

 private:
  struct Frame {
    Json* value;
    std::unordered_set<string_t> names;  // member names seen so far in an object
  };

  // Keeps the first fault only; returning false makes the SAX parser stop at once.
  bool fail(JsonFault fault) {
    if (!fault_) fault_ = fault;
    return false;
  }

  // Places a value where the parser is: the root, the next element of an array, or the member
  // whose name came last. Returns where it now lives.
  Json* place(Json&& value) {
    // With no container open, the value is the document itself.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      // The returned address is what open() stores in the new frame, so later children land inside
      // this container.
      return &parent.back();
    }
    *pending_ = std::move(value);
    return pending_;
  }

  bool put(Json&& value) {
    place(std::move(value));
    // A scalar that is itself the whole document ends it here; nested scalars leave complete_
    // unchanged.
    if (open_.empty()) complete_ = true;
    return true;
  }

  bool open(Json&& container) {
    // open_.size() counts the containers already open. With max_depth 1, "[1]" opens at size 0 and
    // passes, while "[[1]]" fails at the second '[' because the size is then 1.
    if (open_.size() >= max_depth_) return fail(JsonFault::too_deep);
    open_.push_back(Frame{place(std::move(container)), {}});
    return true;
  }

  bool close() {
    // The matching start event pushed a frame, so the stack is not empty here; emptying it ends
    // the document.
    open_.pop_back();
    if (open_.empty()) complete_ = true;
    return true;
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Frame> open_;
  Json* pending_ = nullptr;
  bool complete_ = false;
  std::optional<JsonFault> fault_;
};

bool ends_with_whitespace(std::string_view text) {
  if (text.empty()) return false;
  const char last = text.back();
  // The four whitespace characters JSON allows between tokens.
  return last == ' ' || last == '\t' || last == '\n' || last == '\r';
}

template <class Json>
std::expected<Json, JsonFault> parse_strict(std::string_view text, JsonLimits limits) {
  // Checked first, so text that is not UTF-8 reports not_utf8 ahead of any other fault.
  if (!is_valid_utf8(text)) return std::unexpected(JsonFault::not_utf8);
  // The library's reader takes a NUL byte for the end of the input and would accept whatever
  // follows it unseen. JSON has no place for a raw NUL, so the text before it decides: a complete
  // value there means the NUL is trailing data, anything else keeps its own fault.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    // The prefix holds no NUL, so this recursion goes one level deep at most. "1\0x" gives "1",
    // which parses, so trailing_data; "[\0]" gives "[", which keeps its syntax fault.
    const auto before = parse_strict<Json>(text.substr(0, nul), limits);
    if (before) return std::unexpected(JsonFault::trailing_data);
    return before;
  }
  StrictBuilder<Json> builder(limits.max_depth);
  // The two flags are strict (the value must take up the whole input) and ignore_comments off, so
  // comments are syntax errors.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::json::input_format_t::json, true, false);
  // A failure with no recorded fault falls back to syntax.
  if (!ok) return std::unexpected(builder.fault().value_or(JsonFault::syntax));
  // A JSON value never ends with whitespace, so whitespace at the end is after the value.
  if (!limits.allow_trailing_whitespace && ends_with_whitespace(text)) {
    return std::unexpected(JsonFault::trailing_data);
  }
  return builder.take();
}

template <class Json>
const Json* find_member_in(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  // Looking up the member needs an owned std::string key, so the name is copied.
  const auto it = value.find(std::string(name));
  return it == value.end() ? nullptr : &*it;
}

template <class Json>
bool members_within_of(const Json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) return false;
  for (const auto& [name, member] : value.items()) {
    bool known = false;
    // Each member name is compared against the whole list. An empty list accepts only an empty
    // object.
    for (const std::string_view a : allowed) known = known || a == name;
    if (!known) return false;
  }
  return true;
}

template <class Json>
std::optional<std::int64_t> integer_of(const Json& value, std::int64_t min, std::int64_t max) {
  // nlohmann reports is_number_integer for unsigned values as well, so the unsigned case must come
  // first. Non-negative integers parsed from text are held as unsigned.
  if (value.is_number_unsigned()) {
    const auto v = value.template get<std::uint64_t>();
    // Comparing before the cast keeps values above INT64_MAX from turning negative: 2^63 is
    // refused here. A negative max refuses every unsigned value.
    if (max < 0 || v > static_cast<std::uint64_t>(max)) return std::nullopt;
    const auto signed_v = static_cast<std::int64_t>(v);
    // This still matters when min is positive: 3 with min 5 is refused.
    if (signed_v < min) return std::nullopt;
    return signed_v;
  }
  // Only negative integers from parsing reach this branch.
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return v;
  }
  // Floats, 1.0 included, as well as booleans, strings and null give nothing.
  return std::nullopt;
}

template <class Json>
std::optional<std::uint64_t> unsigned_of(const Json& value, std::uint64_t max) {
  std::uint64_t v = 0;
  if (value.is_number_unsigned()) {
    v = value.template get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto signed_v = value.template get<std::int64_t>();
    // A negative value is refused before the cast, so it can never wrap to a huge unsigned number.
    if (signed_v < 0) return std::nullopt;
    v = static_cast<std::uint64_t>(signed_v);
  } else {
    return std::nullopt;
  }
  if (v > max) return std::nullopt;
  return v;
}

template <class Json>
std::optional<std::string> string_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.template get<std::string>();
}

template <class Json>
std::optional<bool> bool_of(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.template get<bool>();
}

}  // namespace

// Each exported overload forwards to the shared template, so the json and ordered_json overloads
// behave the same.
std::expected<nlohmann::json, JsonFault> parse_json_strict(std::string_view text,
                                                           JsonLimits limits) {
  return parse_strict<nlohmann::json>(text, limits);
}

std::expected<nlohmann::ordered_json, JsonFault> parse_ordered_json_strict(std::string_view text,
                                                                           JsonLimits limits) {
  return parse_strict<nlohmann::ordered_json>(text, limits);
}

const nlohmann::json* find_member(const nlohmann::json& value, std::string_view name) {
  return find_member_in(value, name);
}
const nlohmann::ordered_json* find_member(const nlohmann::ordered_json& value,
                                          std::string_view name) {
  return find_member_in(value, name);
}

bool members_within(const nlohmann::json& value, std::initializer_list<std::string_view> allowed) {
  return members_within_of(value, allowed);
}
bool members_within(const nlohmann::ordered_json& value,
                    std::initializer_list<std::string_view> allowed) {
  return members_within_of(value, allowed);
}

std::optional<std::int64_t> json_integer(const nlohmann::json& value, std::int64_t min,
                                         std::int64_t max) {
  return integer_of(value, min, max);
}
std::optional<std::int64_t> json_integer(const nlohmann::ordered_json& value, std::int64_t min,
                                         std::int64_t max) {
  return integer_of(value, min, max);
}

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value, std::uint64_t max) {
  return unsigned_of(value, max);
}
std::optional<std::uint64_t> json_unsigned(const nlohmann::ordered_json& value,
                                           std::uint64_t max) {
  return unsigned_of(value, max);
}

std::optional<std::string> json_string(const nlohmann::json& value) { return string_of(value); }
std::optional<std::string> json_string(const nlohmann::ordered_json& value) {
  return string_of(value);
}

std::optional<bool> json_bool(const nlohmann::json& value) { return bool_of(value); }
std::optional<bool> json_bool(const nlohmann::ordered_json& value) { return bool_of(value); }

}  // namespace kivo::base

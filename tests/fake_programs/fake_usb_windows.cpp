// The Windows side of USB sharing for the tests' fake powershell.exe: it reads the script a fake
// run was given (decoded from -EncodedCommand, or from standard input) and plays what Windows
// would do to a small world kept in files: usbipd-win's state (state.json, which the fake
// usbipd.exe serves) and the firewall's session rules (rules.json). Scripts are recognised by
// their fixed commands and read their values from their literals. A file
// "firewall-rule-name-taken" in the Windows root makes the next rule creation find a marked rule
// of its name already there.
//
// Usage: fake_usb_windows <world folder> <call folder> <Windows root>. The exit code and standard
// output are the fake PowerShell's.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string marker = "KivoUSB-owned:";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// The value of "$name = '...'" in the script, its doubled quotes undone.
std::optional<std::string> literal(const std::string& script, const std::string& name) {
  const std::string head = "\n$" + name + " = '";
  std::size_t at = script.find(head);
  if (at == std::string::npos) return std::nullopt;
  at += head.size();
  std::string value;
  while (at < script.size()) {
    if (script[at] == '\'') {
      if (at + 1 < script.size() && script[at + 1] == '\'') {
        value += '\'';
        at += 2;
        continue;
      }
      return value;
    }
    value += script[at++];
  }
  return std::nullopt;
}

struct World {
  fs::path folder;
  json state;
  json rules;

  explicit World(fs::path where) : folder(std::move(where)) {
    state = json::parse(read_file(folder / "state.json"));
    const std::string saved = read_file(folder / "rules.json");
    rules = saved.empty() ? json::array() : json::parse(saved);
  }
  void save() const {
    write_file(folder / "state.json", state.dump());
    write_file(folder / "rules.json", rules.dump());
  }
  std::string next_guid() {
    const std::string saved = read_file(folder / "guid-counter");
    const int next = saved.empty() ? 1 : std::stoi(saved) + 1;
    write_file(folder / "guid-counter", std::to_string(next));
    char text[40];
    std::snprintf(text, sizeof text, "6b1d2c3e-0000-4000-8000-%012d", next);
    return text;
  }
  json* rule(const std::string& name) {
    for (json& entry : rules) {
      if (entry["name"] == name) return &entry;
    }
    return nullptr;
  }
};

std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The entries the bind scripts select, and whether they are exactly one.
json* only_entry(World& world, const std::string& instance, const std::string& bus,
                 const std::optional<std::string>& guid) {
  json* found = nullptr;
  int count = 0;
  for (json& entry : world.state["Devices"]) {
    const bool guid_matches = guid ? lower(text_of(entry["PersistedGuid"])) == lower(*guid)
                                   : entry["PersistedGuid"].is_null();
    if (lower(text_of(entry["InstanceId"])) == lower(instance) && text_of(entry["BusId"]) == bus &&
        guid_matches && entry["IsForced"] == false) {
      found = &entry;
      ++count;
    }
  }
  return count == 1 ? found : nullptr;
}

bool usbdk_filter(const fs::path& windows_root) {
  const std::string filters = read_file(
      windows_root /
      "registry/HKLM/SYSTEM/CurrentControlSet/Control/Class/{36fc9e60-c465-11cf-8056-444553540000}/"
      "UpperFilters");
  std::size_t start = 0;
  while (start <= filters.size()) {
    std::size_t end = filters.find('\n', start);
    if (end == std::string::npos) end = filters.size();
    if (lower(filters.substr(start, end - start)) == "usbdk") return true;
    start = end + 1;
  }
  return false;
}

int play_elevated(World& world, const std::string& script, const fs::path& windows_root) {
  if (contains(script, "New-NetFirewallRule")) {
    const std::string name = literal(script, "ruleName").value_or("");
    // The test's word that a marked rule of the name about to be created is already there (the
    // name is random, so the test cannot place it beforehand); used up by this creation.
    std::error_code absent;
    if (fs::remove(windows_root / "firewall-rule-name-taken", absent)) world.rules.push_back({{"name", name}, {"description", marker + name}});
    if (world.rule(name) != nullptr) return 2;
    world.rules.push_back({{"name", name}, {"description", marker + name}});
    return 0;
  }
  if (contains(script, "Remove-NetFirewallRule")) {
    const std::string name = literal(script, "ruleName").value_or("");
    if (json* rule = world.rule(name)) {
      if ((*rule)["description"] != marker + name) return 2;
      json kept = json::array();
      for (const json& entry : world.rules) {
        if (entry["name"] != name) kept.push_back(entry);
      }
      world.rules = kept;
    }
    return 0;
  }
  const auto instance = literal(script, "instanceId");
  const auto bus = literal(script, "busId");
  const auto guid = literal(script, "guid");
  if (contains(script, "bind --force --busid")) {
    if (!usbdk_filter(windows_root)) return 2;
    json* entry = only_entry(world, instance.value_or(""), bus.value_or(""), guid);
    if (entry == nullptr) return 2;
    (*entry)["IsForced"] = true;
    return 0;
  }
  if (contains(script, "& $usbipd bind --busid")) {
    json* entry = only_entry(world, instance.value_or(""), bus.value_or(""), std::nullopt);
    if (entry == nullptr) return 2;
    (*entry)["PersistedGuid"] = world.next_guid();
    return 0;
  }
  if (contains(script, "unbind --guid")) {
    for (json& entry : world.state["Devices"]) {
      if (lower(text_of(entry["PersistedGuid"])) == lower(guid.value_or("-"))) {
        entry["PersistedGuid"] = nullptr;
        entry["IsForced"] = false;
        entry["ClientIPAddress"] = nullptr;
        return 0;
      }
    }
    return 1;
  }
  return 0;
}

int play_firewall(World& world, const std::string& script) {
  if (contains(script, "Kivo rule missing from effective policy")) {
    const std::string name = literal(script, "ruleName").value_or("");
    const json* rule = world.rule(name);
    if (rule == nullptr || (*rule)["description"] != marker + name) return 1;
    std::cout << "true";
    return 0;
  }
  if (contains(script, "Set-NetFirewallProfile")) {
    std::cout << R"({"ready":true,"reasonCode":"prepared","reason":"Firewall preparado; a regra USB será restrita ao par VPN.","enabledProfiles":0})"
              << "\n";
  } else if (contains(script, "rulesInspected")) {
    std::cout << R"({"ready":true,"rulesInspected":)" << world.rules.size()
              << R"(,"reasonCode":"isolated","reason":"Firewall restrito ao par VPN."})" << "\n";
  } else if (contains(script, "profiles_verified")) {
    std::cout << R"({"ready":true,"reasonCode":"profiles_verified","reason":"Perfis confirmados."})"
              << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  World world(argv[1]);
  const fs::path call = argv[2];
  const fs::path decoded = call / "decoded";
  const int code = fs::exists(decoded) ? play_elevated(world, read_file(decoded), argv[3])
                                       : play_firewall(world, read_file(call / "stdin"));
  world.save();
  return code;
}

/*
 * Stands up a fake Windows install in a fresh folder under /run. Shell scripts sit at the Windows
 * program paths, log every call and answer from reply folders the test writes. Alongside them are
 * a trust manifest of file hashes, registry values and service records as files, and a process
 * table that tracks spawned children. The constructor builds the folders and installs these fakes
 * into the current platform; the destructor restores the previous platform and deletes everything.
 * The manifest is rewritten whenever a program is installed or its trust changes, so its hashes
 * follow the scripts' current bytes.
 */
#include "support/fake_windows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/crypto.h"
#include "base/hex.h"
#include "kivo/build_config.h"

namespace kivo::test_support {
namespace fs = std::filesystem;
namespace {

// The programs install_all installs, each with its default trust.
constexpr FakeProgram all_programs[] = {FakeProgram::powershell, FakeProgram::icacls,
                                        FakeProgram::wireguard,  FakeProgram::wg,
                                        FakeProgram::usbipd,     FakeProgram::usbip};

// A missing or unreadable file reads as an empty string, since the failed stream yields no
// characters.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The block closes the stream before chmod. chmod then sets the exact mode whatever umask applied
// at creation, e.g. 0755 so the fake programs can run.
void write_file(const fs::path& path, std::string_view content, mode_t mode) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

// Also names each program's state folder, state/<name>, through state_of.
const char* name_of(FakeProgram program) {
  switch (program) {
    case FakeProgram::powershell: return "powershell";
    case FakeProgram::icacls: return "icacls";
    case FakeProgram::wireguard: return "wireguard";
    case FakeProgram::wg: return "wg";
    case FakeProgram::usbipd: return "usbipd";
    case FakeProgram::usbip: return "usbip";
  }
  return "unknown";
}

// wireguard.exe's bookkeeping of the tunnel services, run before it answers.
constexpr std::string_view service_bookkeeping = R"sh(effect=apply
[ -f "$reply/services" ] && effect=$(/bin/cat "$reply/services")
if [ "$code" = 0 ] && [ "$effect" != none ]; then
  case "$1" in
    /installtunnelservice)
      /bin/mkdir -p "$services"
      printf 'running\n' > "$services/WireGuardTunnel\$$(/usr/bin/basename "$2" .conf)";;
    /uninstalltunnelservice)
      if [ "$effect" = mark_for_deletion ]; then
        printf 'marked_for_deletion\n' > "$services/WireGuardTunnel\$$2"
      else
        /bin/rm -f "$services/WireGuardTunnel\$$2"
      fi;;
  esac
fi
)sh";

// PowerShell's -EncodedCommand (Base64 of UTF-16LE), logged decoded as UTF-8.
constexpr std::string_view encoded_command_log = R"sh(previous=
for a in "$@"; do
  if [ "$previous" = -EncodedCommand ]; then
    printf '%s' "$a" | /usr/bin/base64 -d | /usr/bin/iconv -f UTF-16LE -t UTF-8 > "$call/decoded"
  fi
  previous="$a"
done
)sh";

// The fake program: logs the call under state/calls/<n>, then answers from state/replies/<n>
// when the test queued a reply for that call, else from state/replies/default.
std::string fake_script(FakeProgram program, const fs::path& state, const fs::path& root) {
  const std::string name = name_of(program);
  const std::string decoding =
      program == FakeProgram::powershell ? std::string(encoded_command_log) : std::string();
  // With a USB world, a call without a queued reply is played on it.
  const std::string world = "world='" + (state.parent_path() / "usb-world").string() + "'\n";
  std::string playing;
  // With no reply folder for this call number and a world folder present, powershell hands the
  // call to the USB-world program. It passes the world folder, the call folder and the Windows
  // root. exec makes that program's output and exit code the fake's own.
  if (program == FakeProgram::powershell) {
    playing = world + "[ -d \"$reply\" ] || { [ -d \"$world\" ] && exec '" +
              std::string(KIVO_FAKE_USB_WINDOWS) + "' \"$world\" \"$call\" '" + root.string() +
              "'; }\n";
  } else if (program == FakeProgram::usbipd) {
    // usbipd answers only its state subcommand from the world's state.json with exit 0; other
    // subcommands fall through to the default reply.
    playing = world +
              "[ -d \"$reply\" ] || { [ -d \"$world\" ] && [ \"$1\" = state ] && "
              "{ /bin/cat \"$world/state.json\"; exit 0; }; }\n";
  }
  // Only the wireguard fake keeps service records, under root/services, after reading its exit
  // code and before printing. With exit 0 and no services file, /installtunnelservice
  // tunnels/home.conf writes running for the tunnel named home. A services file of none skips
  // this.
  const std::string bookkeeping = program == FakeProgram::wireguard
                                      ? "services='" + (root / "services").string() + "'\n" +
                                            std::string(service_bookkeeping)
                                      : std::string();
  // Each call takes the first n whose calls/n folder mkdir can create, which is atomic, so
  // concurrent calls get distinct numbers. It records the pid, each argument, stdin, the
  // NUL-separated environment and the physical working folder. It touches logged last, so calls()
  // never reads a half-written call. cat reads stdin to its end, so the caller must close the
  // input before the fake answers. Output is printed before any delay. A hang marks the call
  // hanging and sleeps an hour in place of exiting.
  return "#!/bin/sh\n# Fake " + name +
         " of the tests: logs the call, answers as the test set.\nstate='" + state.string() +
         "'\n" + R"sh(n=1
while ! /bin/mkdir "$state/calls/$n" 2>/dev/null; do n=$((n+1)); done
call="$state/calls/$n"
printf '%s' "$$" > "$call/pid"
i=0
for a in "$@"; do printf '%s' "$a" > "$call/arg.$i"; i=$((i+1)); done
/bin/cat > "$call/stdin"
/usr/bin/env -0 > "$call/env"
printf '%s' "$(pwd -P)" > "$call/cwd"
)sh" + decoding + R"sh(: > "$call/logged"
reply="$state/replies/$n"
)sh" + playing + R"sh([ -d "$reply" ] || reply="$state/replies/default"
code=0
[ -f "$reply/exit" ] && code=$(/bin/cat "$reply/exit")
)sh" + bookkeeping + R"sh([ -f "$reply/stdout" ] && /bin/cat "$reply/stdout"
[ -f "$reply/stderr" ] && /bin/cat "$reply/stderr" >&2
[ -f "$reply/delay" ] && /bin/sleep "$(/bin/cat "$reply/delay")"
[ -f "$reply/hang" ] && { : > "$call/hanging"; exec /bin/sleep 3600; }
exit "$code"
)sh";
}

// Gives the largest all-digit entry name, skipping names like default. A missing folder gives 0,
// since the error_code overload ends the loop rather than throwing.
std::size_t numbered_entries(const fs::path& folder) {
  std::size_t highest = 0;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(folder, failed)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      highest = std::max<std::size_t>(highest, std::stoul(name));
    }
  }
  return highest;
}

// True while the process runs: not gone and not a zombie waiting to be reaped.
bool process_running(const std::string& pid) {
  // A gone process gives an empty file, which the npos check turns into false. The state letter
  // follows the last ') ', because the name in parentheses may itself contain one: '42 (sh) S 1'
  // gives S, running.
  const std::string stat = read_file("/proc/" + pid + "/stat");
  const std::size_t end_of_name = stat.rfind(") ");
  if (end_of_name == std::string::npos || end_of_name + 2 >= stat.size()) return false;
  const char state = stat[end_of_name + 2];
  return state != 'Z' && state != 'X';
}

// The trust check refuses a program in any folder that another user could change, /tmp
// included, so the temporary roots live in a root-only folder under /run.
fs::path make_base_folder() {
  const fs::path parent = "/run/kivo-tests";
  std::error_code failed;
  // Errors are ignored, so an existing parent folder is reused, and its mode is reset to 0755 when
  // allowed.
  fs::create_directory(parent, failed);
  fs::permissions(parent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, failed);
  std::string pattern = (parent / "kivo-windows-XXXXXX").string();
  // mkdtemp replaces XXXXXX with a unique suffix and creates the folder for the owner only.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

// root_ and state_ are built from base_, so base_ must be declared before them for this
// initialiser order to hold.
FakeWindows::FakeWindows()
    : base_(make_base_folder()),
      root_(base_ / "windows"),
      state_(base_ / "state"),
      windows_root_(root_),
      trust_(root_),
      registry_(root_, state_ / "machine-id"),
      elevation_(processes_),
      services_(root_),
      previous_(platform::current()) {
  // Widens mkdtemp's owner-only folder to 0755, the same mode as its /run parent.
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // Paths are pasted into the scripts between single quotes. A quote anywhere in base_ also shows
  // in state_, so this one check covers root_ as well.
  if (state_.string().find('\'') != std::string::npos) throw std::runtime_error("quote in path");
  fs::create_directories(root_ / "Windows" / "System32");
  fs::create_directories(root_ / "Program Files");
  fs::create_directories(root_ / "trust");
  fs::create_directories(state_);
  // Writes the manifest for the trusted list as it stands, so the file exists before any program
  // is trusted.
  write_trust_manifest();

  // Starts from the current platform so hooks not replaced here keep working; the destructor
  // reinstalls the whole previous platform.
  platform::Platform installed = previous_;
  installed.windows_root = &windows_root_;
  installed.trust = &trust_;
  installed.registry = &registry_;
  installed.elevation = &elevation_;
  installed.user_account = &user_account_;
  installed.services = &services_;
  installed.processes = &processes_;
  platform::install(installed);
}

FakeWindows::~FakeWindows() {
  platform::install(previous_);
  std::error_code ignored;
  // Errors are swallowed so a failed cleanup cannot throw from the destructor.
  fs::remove_all(base_, ignored);
}

// Paths relative to the fake root with forward slashes; trust_file keys the manifest by them.
fs::path FakeWindows::relative_path(FakeProgram program) {
  switch (program) {
    case FakeProgram::powershell: return "Windows/System32/WindowsPowerShell/v1.0/powershell.exe";
    case FakeProgram::icacls: return "Windows/System32/icacls.exe";
    case FakeProgram::wireguard: return "Program Files/WireGuard/wireguard.exe";
    case FakeProgram::wg: return "Program Files/WireGuard/wg.exe";
    case FakeProgram::usbipd: return "Program Files/usbipd-win/usbipd.exe";
    case FakeProgram::usbip: return "Program Files/USBip/usbip.exe";
  }
  throw std::logic_error("unknown fake program");
}

fs::path FakeWindows::state_of(FakeProgram program) const { return state_ / name_of(program); }

void FakeWindows::install(FakeProgram program) {
  // powershell and icacls default to catalogue trust, the other programs to an embedded signature.
  const bool system_program = program == FakeProgram::powershell || program == FakeProgram::icacls;
  install(program, system_program ? FakeTrust::catalog : FakeTrust::embedded);
}

void FakeWindows::install(FakeProgram program, FakeTrust trust) {
  const fs::path state = state_of(program);
  fs::create_directories(state / "calls");
  fs::create_directories(state / "replies" / "default");
  // The script is written before trust_file, so the manifest hashes its new bytes; reinstalling
  // rewrites both.
  write_file(path_of(program), fake_script(program, state, root_), 0755);
  trust_file(relative_path(program), trust);
}

void FakeWindows::install_all() {
  for (const FakeProgram program : all_programs) install(program);
}

void FakeWindows::write_reply(const fs::path& folder, const FakeReply& reply) const {
  // Clearing the folder first keeps delay, hang or services files of an earlier reply from leaking
  // in. stdout, stderr and exit are always written; the rest only when set.
  fs::remove_all(folder);
  fs::create_directories(folder);
  write_file(folder / "stdout", reply.standard_output, 0644);
  write_file(folder / "stderr", reply.standard_error, 0644);
  write_file(folder / "exit", std::to_string(reply.exit_code), 0644);
  if (reply.delay.count() > 0) {
    const long long ms = reply.delay.count();
    // Formats milliseconds as seconds with three decimals for sleep. 1500 ms gives 1500, then 500,
    // then 1.500. 45 ms gives 1045, then 045, then 0.045.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    write_file(folder / "delay", std::to_string(ms / 1000) + "." + fraction, 0644);
  }
  if (reply.hang) write_file(folder / "hang", "", 0644);
  if (reply.services == FakeServiceEffect::none) write_file(folder / "services", "none", 0644);
  if (reply.services == FakeServiceEffect::mark_for_deletion) {
    write_file(folder / "services", "mark_for_deletion", 0644);
  }
}

void FakeWindows::set_reply(FakeProgram program, const FakeReply& reply) {
  write_reply(state_of(program) / "replies" / "default", reply);
}

void FakeWindows::queue_reply(FakeProgram program, const FakeReply& reply) {
  const fs::path state = state_of(program);
  // One past the highest call made or reply queued, so it answers the next call without a reply.
  // After calls 1 and 2 and a queued reply 3, this becomes reply 4.
  const std::size_t next =
      std::max(numbered_entries(state / "calls"), numbered_entries(state / "replies")) + 1;
  write_reply(state / "replies" / std::to_string(next), reply);
}

void FakeWindows::reply_to_call(FakeProgram program, std::size_t call, const FakeReply& reply) {
  // call counts from 1, like the call folders.
  write_reply(state_of(program) / "replies" / std::to_string(call), reply);
}

std::vector<FakeCall> FakeWindows::calls(FakeProgram program) const {
  std::vector<FakeCall> calls;
  const fs::path folder = state_of(program) / "calls";
  // Walks 1, 2, … until the first missing folder. A call without the logged marker is still being
  // recorded; it is skipped but does not end the walk.
  for (std::size_t n = 1;; ++n) {
    const fs::path call = folder / std::to_string(n);
    if (!fs::exists(call)) break;
    if (!fs::exists(call / "logged")) continue;
    FakeCall logged;
    // Arguments are read from arg.0, arg.1, … up to the first gap.
    for (std::size_t i = 0; fs::exists(call / ("arg." + std::to_string(i))); ++i) {
      logged.arguments.push_back(read_file(call / ("arg." + std::to_string(i))));
    }
    logged.standard_input = read_file(call / "stdin");
    const std::string environment = read_file(call / "env");
    // env -0 ends every entry with NUL: "A=1\0B=2\0" gives A=1 and B=2. Text after the last NUL is
    // kept as one more entry.
    for (std::size_t start = 0; start < environment.size();) {
      const std::size_t end = environment.find('\0', start);
      logged.environment.push_back(environment.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    logged.working_folder = read_file(call / "cwd");
    if (fs::exists(call / "decoded")) logged.decoded_command = read_file(call / "decoded");
    calls.push_back(std::move(logged));
  }
  return calls;
}

void FakeWindows::trust_file(const fs::path& relative, FakeTrust trust) {
  // At most one entry per path: the old one goes first, so FakeTrust::none only removes it.
  std::erase_if(trusted_, [&](const auto& entry) { return entry.first == relative; });
  if (trust != FakeTrust::none) trusted_.emplace_back(relative, trust);
  write_trust_manifest();
}

void FakeWindows::write_trust_manifest() {
  std::string manifest;
  for (const auto& [relative, trust] : trusted_) {
    // Each line is the lowercase SHA-256 hex of the file's current bytes, two spaces, the trust
    // kind and the path, e.g. '<hash>  catalog Windows/System32/icacls.exe'.
    manifest += base::hex_lower(base::sha256(read_file(root_ / relative)));
    manifest += trust == FakeTrust::embedded ? "  embedded " : "  catalog ";
    manifest += relative.generic_string();
    manifest += '\n';
  }
  write_file(manifest_path(), manifest, 0644);
}

void FakeWindows::set_registry_value(std::string_view key_path, std::string_view value_name,
                                     const std::vector<std::string>& texts) {
  fs::path file = root_ / "registry" / "HKLM";
  std::string_view rest = key_path;
  // Each backslash-separated part of the key becomes a folder under registry/HKLM, so SOFTWARE\A\B
  // becomes registry/HKLM/SOFTWARE/A/B. The value name is a file inside it.
  while (!rest.empty()) {
    const std::size_t separator = rest.find('\\');
    file /= std::string(rest.substr(0, separator));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  std::string content;
  // Texts are joined by line feeds with none at the end; an empty list writes an empty file.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) content += '\n';
    content += texts[i];
  }
  write_file(file / std::string(value_name), content, 0644);
}

void FakeWindows::use_usb_world(std::string_view state_json) {
  fs::create_directories(usb_world());
  set_usb_world_state(state_json);
}

void FakeWindows::set_usb_world_state(std::string_view state_json) {
  write_file(usb_world() / "state.json", state_json, 0644);
}

std::string FakeWindows::usb_world_state() const { return read_file(usb_world() / "state.json"); }

std::string FakeWindows::usb_world_rules() const {
  const std::string rules = read_file(usb_world() / "rules.json");
  // A world without rules.json, or with an empty one, reads as an empty list.
  return rules.empty() ? "[]" : rules;
}

void FakeWindows::attest(FakeProgram program) {
  if (program != FakeProgram::usbipd && program != FakeProgram::usbip) {
    throw std::logic_error("only the USB/IP components carry an attestation");
  }
  const bool server = program == FakeProgram::usbipd;
  const std::string key =
      std::string("SOFTWARE\\KivoUSB\\TrustedComponents\\") + (server ? "usbipd" : "usbip");
  // The digest is taken of the installed script, so it matches only until the program is
  // reinstalled.
  std::string digest = base::hex_lower(base::sha256(read_file(path_of(program))));
  // Upper-cases only a–f, since hex_lower yields digits and lowercase letters.
  std::ranges::transform(digest, digest.begin(), [](char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c;
  });
  set_registry_value(key, "Path", {path_of(program).string()});
  set_registry_value(key, "SHA256", {digest});
  set_registry_value(key, "PackageSHA256",
                     {server ? build::usbipd_package_sha256 : build::usbip_package_sha256});
}

std::optional<std::string> FakeWindows::service_record(std::string_view service_name) const {
  const fs::path file = services_folder() / std::string(service_name);
  if (!fs::exists(file)) return std::nullopt;
  // The single trailing line feed that set_service_record and the tunnel script write is dropped.
  std::string state = read_file(file);
  if (state.ends_with('\n')) state.pop_back();
  return state;
}

void FakeWindows::set_service_record(std::string_view service_name, std::string_view state) {
  write_file(services_folder() / std::string(service_name), std::string(state) + "\n", 0644);
}

void FakeWindows::remove_service_record(std::string_view service_name) {
  fs::remove(services_folder() / std::string(service_name));
}

bool FakeWindows::has_running_call() const {
  const std::vector<std::uint32_t> running = processes_.running();
  if (running.empty()) return false;
  // Children that have started to hang stay running on purpose.
  std::vector<std::string> hanging;
  std::error_code failed;
  // Errors end a loop quietly, so a program without a calls folder adds nothing.
  for (const auto& program : fs::directory_iterator(state_, failed)) {
    for (const auto& call : fs::directory_iterator(program.path() / "calls", failed)) {
      if (fs::exists(call.path() / "hanging")) hanging.push_back(read_file(call.path() / "pid"));
    }
  }
  // True when any tracked child is still running or holds an output pipe and is not among the
  // hanging ones.
  return std::ranges::any_of(running, [&](std::uint32_t pid) {
    return std::ranges::find(hanging, std::to_string(pid)) == hanging.end();
  });
}

namespace {

std::string pipe_link(const platform::UniqueFd& end) {
  struct stat st{};
  // Empty or unstatable ends give an empty name, which output_pipes leaves out.
  if (!end || ::fstat(end.get(), &st) != 0) return {};
  // Matches the text /proc/self/fd links show for a pipe, so holds_a_pipe can compare link targets
  // directly.
  return "pipe:[" + std::to_string(st.st_ino) + "]";
}

// A child that hands out its pipes itself, so that their names are known.
class TrackedChild final : public platform::ChildProcess {
 public:
  explicit TrackedChild(std::unique_ptr<platform::ChildProcess> inner) : inner_(std::move(inner)) {
    // Moves the inner child's pipes into this object's input_, output_ and error_, so their names
    // can be read before any caller takes them.
    input_ = inner_->take_input_pipe();
    output_ = inner_->take_output_pipe();
    error_ = inner_->take_error_pipe();
  }

  // spawn calls this right after construction, while both ends are still held here.
  std::vector<std::string> output_pipes() const {
    std::vector<std::string> links;
    for (const platform::UniqueFd* end : {&output_, &error_}) {
      if (std::string link = pipe_link(*end); !link.empty()) links.push_back(std::move(link));
    }
    return links;
  }

  std::uint32_t pid() const override { return inner_->pid(); }
  std::uint32_t process_group() const override { return inner_->process_group(); }
  platform::OsResult<std::optional<int>> try_wait() override { return inner_->try_wait(); }
  void kill_group() noexcept override { inner_->kill_group(); }
  platform::OsResult<int> wait() override { return inner_->wait(); }

 private:
  std::unique_ptr<platform::ChildProcess> inner_;
};

// True while this process has a descriptor of one of the pipes.
bool holds_a_pipe(const std::vector<std::string>& pipes) {
  if (pipes.empty()) return false;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", failed)) {
    std::error_code gone;
    // A descriptor closed during the scan fails read_symlink and is skipped.
    const std::string target = fs::read_symlink(entry.path(), gone).string();
    if (!gone && std::ranges::find(pipes, target) != pipes.end()) return true;
  }
  return false;
}

}  // namespace

platform::OsResult<std::unique_ptr<platform::ChildProcess>> TrackedProcesses::spawn(
    const platform::SpawnRequest& request) {
  auto child = inner_.spawn(request);
  // A failed spawn is returned as is and never tracked.
  if (!child) return child;
  auto tracked = std::make_unique<TrackedChild>(std::move(*child));
  // The lock covers only the list, not the spawn.
  std::lock_guard lock(mutex_);
  started_.push_back({tracked->pid(), tracked->output_pipes()});
  return tracked;
}

std::vector<std::uint32_t> TrackedProcesses::running() const {
  std::lock_guard lock(mutex_);
  // Drops children that have ended (or are zombies) and whose pipes this process no longer holds.
  // A child stays listed while either is true, so output still being read counts as a running
  // call.
  std::erase_if(started_, [](const Started& child) {
    return !process_running(std::to_string(child.pid)) && !holds_a_pipe(child.pipes);
  });
  std::vector<std::uint32_t> pids;
  for (const Started& child : started_) pids.push_back(child.pid);
  return pids;
}

void FakeWindows::set_machine_id(std::string_view content) {
  // Written read-only, mode 0444, at the path the fake registry was given at construction.
  write_file(state_ / "machine-id", content, 0444);
}

}  // namespace kivo::test_support

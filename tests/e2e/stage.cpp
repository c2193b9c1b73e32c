#include "stage.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/magic.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <array>
#include <exception>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "kivo/build_config.h"
#include "support/fake_usb_sysfs.h"
#include "support/whole_file.h"
#include "wait.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_text(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

void must_run(const std::vector<std::string>& arguments, const fs::path& log) {
  if (run_command(arguments, log) != 0) {
    throw std::runtime_error(arguments.front() + " failed; see " + log.string());
  }
}

// Where the editions find the Windows root (the build's KIVO_WINDOWS_ROOT).
constexpr const char* kFixedRoot = "/opt/kivo/windows";

// The stage's three networks (networks.sh, beside the fakes).
const fs::path networks_script = fs::path(KIVO_E2E_FAKES).parent_path() / "networks.sh";
// The hub's WireGuard interface, in the service's network.
constexpr const char* kHub = "kivohub";

// The standard output of a command (its errors in the folder's stage.log), empty when it failed.
std::string output_of(const std::vector<std::string>& arguments, const fs::path& folder) {
  const fs::path out = folder / "output.txt";
  std::vector<std::string> shell{"sh", "-c", "exec \"$@\" >" + shell_quoted(out.string()), "sh"};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  std::error_code ignored;
  fs::remove(out, ignored);
  if (run_command(shell, folder / "stage.log") != 0) return {};
  return test::whole_file(out);
}

// The stage's user database, mounted over the machine's in the stage's mount namespace.
constexpr std::array<const char*, 2> kUserDatabase{"/etc/passwd", "/etc/group"};
// How the stage's entries there begin: "kivo-stage-<side>:x:<id>:".
constexpr const char* kStageUserPrefix = "kivo-stage-";

// A stage of this process whose end did not come (its constructor failed) left its database
// mounted, over a file gone with its temporary folder.
void unmount_user_database() {
  for (const char* database : kUserDatabase) {
    if (test::whole_file(database).find(std::string("\n") + kStageUserPrefix) != std::string::npos) {
      ::umount2(database, MNT_DETACH);
    }
  }
}

// The ids named in the third field of a passwd or group file.
std::vector<unsigned> ids_in(const std::string& database) {
  std::vector<unsigned> ids;
  std::istringstream lines(database);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 3 && std::getline(fields, field, ':'); ++i) {}
    if (!field.empty() && field.find_first_not_of("0123456789") == std::string::npos) {
      ids.push_back(static_cast<unsigned>(std::stoul(field)));
    }
  }
  return ids;
}

const std::string phone_bus_id = "1-1";
const std::string phone_instance = "USB\\VID_05C6&PID_9008\\1-1";

}  // namespace

std::string shell_quoted(std::string_view text) {
  // Nothing is special between single quotes; a single quote itself ends them, goes escaped, and
  // they open again.
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

Stage::Stage(const std::string& run_name)
    : evidence_(fs::path(KIVO_E2E_EVIDENCE) / run_name), work_(windows_.root().parent_path()) {
  fs::remove_all(evidence_);
  fs::create_directories(evidence_);
  // Root makes its data folder only inside a folder nobody else may change, whatever the umask.
  fs::permissions(evidence_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  prepare_windows();
  prepare_usb_devices();
  prepare_desktop_users();
  start_display(customer_, "1920x1080x24");
  start_display(technician_, "1600x900x24");
  if (std::getenv("KIVO_E2E_DISPLAY") == nullptr && customer_.display == technician_.display) {
    throw std::runtime_error("both virtual displays are " + customer_.display);
  }
  start_networks();
  start_services();
}

Stage::~Stage() {
  stop_all();
  run_command({"sh", networks_script.string(), "down"}, evidence_ / "stage.log");
  // The next stage of this process mounts its own root and links its own devices.
  run_command({"umount", kFixedRoot}, evidence_ / "stage.log");
  std::error_code ignored;
  fs::remove_all("/sys/bus/usb", ignored);
  fs::remove_all("/opt/kivo/runtime-technician", ignored);
  fs::remove_all("/opt/kivo/runtime-customer", ignored);
  // The next stage of this process has users of its own, whose data starts empty.
  for (const Side* side : {&technician_, &customer_}) {
    if (side->desktop_uid) {
      fs::remove_all(fs::path(build::user_data_root) / std::to_string(*side->desktop_uid), ignored);
    }
  }
  unmount_user_database();
}

void Stage::prepare_desktop_users() {
  // Their folders must stay the stage's: stage.sh made a tmpfs of their parent.
  struct statfs parent {};
  const fs::path data_parent = fs::path(build::user_data_root).parent_path();
  if (::statfs(data_parent.c_str(), &parent) != 0 || parent.f_type != TMPFS_MAGIC) {
    throw std::runtime_error(data_parent.string() +
                             " is not the stage's own folder (stage.sh makes /var/lib/kivo-usb"
                             " one): the desktop users' data would land on the machine");
  }
  unmount_user_database();
  std::string passwd = test::whole_file(kUserDatabase[0]);
  std::string group = test::whole_file(kUserDatabase[1]);
  std::vector<unsigned> taken = ids_in(passwd);
  const std::vector<unsigned> groups = ids_in(group);
  taken.insert(taken.end(), groups.begin(), groups.end());
  // The homes sit in the temporary folder, which the users pass through to reach them.
  fs::permissions(work_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  unsigned id = 61000;
  for (Side* side : {&technician_, &customer_}) {
    while (std::find(taken.begin(), taken.end(), id) != taken.end()) ++id;
    taken.push_back(id);
    side->home = work_ / ("home-" + side->name);
    fs::create_directories(side->home / "Downloads");
    const std::string name = kStageUserPrefix + side->name;
    passwd += (passwd.empty() || passwd.back() == '\n' ? "" : "\n") + name + ":x:" +
              std::to_string(id) + ":" + std::to_string(id) + ":Kivo " + side->name + ":" +
              side->home.string() + ":/usr/sbin/nologin\n";
    group += (group.empty() || group.back() == '\n' ? "" : "\n") + name + ":x:" +
             std::to_string(id) + ":\n";
    // Entered as a user other than root, the namespaces map root alone: no file can be that
    // user's, and the edition runs as root's own session.
    bool owned = ::chown(side->home.c_str(), id, id) == 0;
    owned = owned && ::chown((side->home / "Downloads").c_str(), id, id) == 0;
    if (owned) {
      fs::permissions(side->home, fs::perms::owner_all);
      side->desktop_uid = id;
    }
  }
  if (!technician_.desktop_uid || !customer_.desktop_uid) {
    technician_.desktop_uid.reset();
    customer_.desktop_uid.reset();
    return;
  }
  for (const auto& [database, text] : {std::pair{kUserDatabase[0], passwd},
                                       std::pair{kUserDatabase[1], group}}) {
    const fs::path copy = work_ / fs::path(database).filename();
    write_text(copy, text, fs::perms(0644));
    if (::mount(copy.c_str(), database, nullptr, MS_BIND, nullptr) != 0) {
      throw std::runtime_error(std::string("cannot mount the stage's ") + database);
    }
  }
}

void Stage::keep_user_data() {
  for (const Side* side : {&technician_, &customer_}) {
    if (!side->desktop_uid) continue;
    const fs::path data = fs::path(build::user_data_root) / std::to_string(*side->desktop_uid);
    std::error_code absent;
    fs::copy(data, evidence_ / ("user-data-" + side->name),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, absent);
  }
}

void Stage::prepare_windows() {
  using test_support::FakeProgram;
  windows_.install_all();
  // The tunnel program and wg of this test stand on real WireGuard, and usbip keeps its imports
  // (fakes/).
  for (const FakeProgram program : {FakeProgram::wireguard, FakeProgram::wg, FakeProgram::usbip}) {
    const fs::path source = fs::path(KIVO_E2E_FAKES) / windows_.relative_path(program).filename();
    std::string script = test::whole_file(source);
    const std::string placeholder = "@WINDOWS_ROOT@";
    script.replace(script.find(placeholder), placeholder.size(), kFixedRoot);
    write_text(windows_.path_of(program), script, fs::perms(0755));
    windows_.trust_file(windows_.relative_path(program), test_support::FakeTrust::embedded);
  }
  // The installer's attestation names the components where the editions see them.
  for (const FakeProgram program : {FakeProgram::usbipd, FakeProgram::usbip}) {
    windows_.attest(program);
    windows_.set_registry_value(
        std::string("SOFTWARE\\KivoUSB\\TrustedComponents\\") +
            (program == FakeProgram::usbipd ? "usbipd" : "usbip"),
        "Path", {(fs::path(kFixedRoot) / windows_.relative_path(program)).string()});
  }
  windows_.set_reply(FakeProgram::usbipd, {.standard_output = "5.3.0\n"});
  const nlohmann::json phone = {{"BusId", phone_bus_id},      {"ClientIPAddress", nullptr},
                                {"Description", "QUSB__BULK"}, {"InstanceId", phone_instance},
                                {"IsForced", false},           {"PersistedGuid", nullptr},
                                {"StubInstanceId", nullptr}};
  windows_.use_usb_world(nlohmann::json{{"Devices", {phone}}}.dump());
  // The editions read the root at its fixed place.
  fs::create_directories(kFixedRoot);
  must_run({"mount", "--bind", windows_.root().string(), kFixedRoot},
           evidence_ / "stage.log");
}

void Stage::prepare_usb_devices() {
  // A phone in EDL mode (Qualcomm's emergency download) on the first root hub's first port.
  test_support::FakeUsbSysfs sysfs(work_ / "sys");
  const fs::path controller = "pci0000:00/0000:00:14.0";
  const fs::path root_hub = controller / "usb1";
  sysfs.add_node(root_hub, {{"idVendor", "1d6b"},
                            {"idProduct", "0002"},
                            {"serial", "0000:00:14.0"},
                            {"product", "xHCI Host Controller"},
                            {"bDeviceClass", "09"},
                            {"bDeviceSubClass", "00"},
                            {"bDeviceProtocol", "01"}});
  sysfs.add_node(root_hub / "1-1", {{"idVendor", "05c6"},
                                    {"idProduct", "9008"},
                                    {"product", "QUSB__BULK"},
                                    {"manufacturer", "Qualcomm CDMA Technologies MSM"},
                                    {"bDeviceClass", "00"},
                                    {"bDeviceSubClass", "00"},
                                    {"bDeviceProtocol", "00"}});
  sysfs.add_node(root_hub / "1-1" / "1-1:1.0", {{"bInterfaceNumber", "00"},
                                                {"bInterfaceClass", "ff"},
                                                {"bInterfaceSubClass", "ff"},
                                                {"bInterfaceProtocol", "ff"}});
  // stage.sh made /sys/bus a private folder: its USB nodes link to the fixture's devices.
  const fs::path bus = "/sys/bus/usb/devices";
  fs::create_directories(bus);
  for (const auto& entry : fs::directory_iterator(sysfs.root() / "bus" / "usb" / "devices")) {
    fs::create_symlink(fs::canonical(entry.path()), bus / entry.path().filename());
  }
}

void Stage::start_display(Side& side, const std::string& size) {
  // To watch a run, both editions go onto a display of one's own instead.
  if (const char* own = std::getenv("KIVO_E2E_DISPLAY"); own != nullptr && *own != '\0') {
    side.display = own;
    return;
  }
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  // Xvfb picks a free display and writes its number to the descriptor.
  const std::string descriptor = "3";
  side.xserver = std::make_unique<Child>(
      std::vector<std::string>{"sh", "-c",
                               "exec 3>&" + std::to_string(pipe_ends[1]) + " " +
                                   std::to_string(pipe_ends[1]) + ">&-; exec Xvfb -displayfd " +
                                   descriptor + " -screen 0 " + size + " -nolisten tcp"},
      environment_with({}), evidence_ / ("xvfb-" + side.name + ".log"));
  ::close(pipe_ends[1]);
  std::string number;
  char c = 0;
  fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  wait_until("the " + side.name + "'s display", 60s, [&] {
    while (::read(pipe_ends[0], &c, 1) == 1) {
      if (c == '\n') return !number.empty();
      number += c;
    }
    if (!side.xserver->running()) throw std::runtime_error("Xvfb ended");
    return false;
  });
  ::close(pipe_ends[0]);
  side.display = ":" + number;
}

void Stage::start_networks() {
  // A stage a failed run of this process left goes first.
  run_command({"sh", networks_script.string(), "down"}, evidence_ / "stage.log");
  must_run({"sh", networks_script.string(), "up"}, evidence_ / "stage.log");
  hub_ = std::make_unique<Child>(std::vector<std::string>{"wireguard-go", kHub},
                                 environment_with({"WG_PROCESS_FOREGROUND=1"}),
                                 evidence_ / "hub.log");
  wait_until("the hub's interface", 60s, [&] {
    if (!hub_->running()) throw std::runtime_error("the hub's wireguard-go ended; see hub.log");
    return run_command({"ip", "link", "show", kHub}, evidence_ / "hub.log") == 0;
  });
  // The service's private key, known to the hub alone.
  const fs::path key = work_ / "hub.key";
  must_run({"sh", "-c", "umask 077 && wg genkey >" + shell_quoted(key.string())},
           evidence_ / "stage.log");
  must_run({"sh", networks_script.string(), "hub", key.string()}, evidence_ / "stage.log");
}

void Stage::start_services() {
  const fs::path log = evidence_ / "devservice.log";
  // The service keeps the hub's peers and reports a session's network ready from its handshakes.
  services_ = std::make_unique<Child>(
      std::vector<std::string>{KIVO_E2E_DEVSERVICE, "--hub", kHub}, environment_with({}), log);
  std::smatch found;
  const std::regex account("e-mail ([^,]+), password (\\S+)");
  wait_until("the local services", 60s, [&] {
    if (!services_->running()) throw std::runtime_error("kivo-devservice ended; see " + log.string());
    const std::string text = test::whole_file(log);
    if (!std::regex_search(text, found, account)) return false;
    email_ = found[1];
    password_ = found[2];
    return true;
  });
}

void Stage::start_edition(Side& side, const std::string& binary, int port) {
  // Root's home, as pkexec leaves it: the desktop user's home is the user's.
  const fs::path root_home = work_ / ("root-" + side.name);
  fs::create_directories(root_home);
  // Short: the client's instance socket lives there, and socket paths are short. /opt/kivo is the
  // namespace's own.
  const fs::path runtime = "/opt/kivo/runtime-" + side.name;
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const auto environment = environment_with({
      "DISPLAY=" + side.display,
      "HOME=" + root_home.string(),
      // What root's own session writes stays with the run's evidence.
      "XDG_DATA_HOME=" + (evidence_ / ("data-" + side.name)).string(),
      "XDG_CONFIG_HOME=" + (root_home / "config").string(),
      "XDG_CACHE_HOME=" + (root_home / "cache").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "DBUS_SESSION_BUS_ADDRESS=",
      // Elevated for the side's own desktop user, never for one a sudo around the test named.
      "PKEXEC_UID=" + (side.desktop_uid ? std::to_string(*side.desktop_uid) : std::string()),
      "SUDO_UID=",
      "COMPUTERNAME=" + std::string(side.name == "customer" ? "BANCADA-CLIENTE" : "BANCADA-TECNICO"),
      // The editions end by a signal; WebKit's caches would only fill the leak report.
      "ASAN_OPTIONS=detect_leaks=0",
  });
  if (side.name == "customer") {
    // The client lives in the notification area: trayer stands in for the desktop's.
    side.tray = std::make_unique<Child>(
        on_side(side, {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                       "--height", "32"}),
        environment, evidence_ / "trayer.log");
  }
  // The driver starts the edition in its own network, and listens at that network's end of its
  // pair, where this process reaches it.
  side.driver_process = std::make_unique<Child>(
      on_side(side, {"WebKitWebDriver", "--host=" + side.uplink_address,
                     "--port=" + std::to_string(port)}),
      environment, evidence_ / (side.name + ".log"));
  side.driver = std::make_unique<WebDriver>(side.uplink_address, port);
  side.driver->start_session(binary, 120s);
  const auto handles = side.driver->window_handles();
  if (handles.empty()) throw std::runtime_error(side.name + ": no window handle");
  side.main_window = handles.front();
  side.driver->switch_to(side.main_window);
}

void Stage::start_editions() {
  start_edition(technician_, KIVO_E2E_TECHNICIAN, 4444);
  start_edition(customer_, KIVO_E2E_CLIENT, 4445);
}

std::vector<std::string> Stage::on_side(const Side& side,
                                        const std::vector<std::string>& arguments) const {
  std::vector<std::string> entered{"nsenter", "--net=" + side.network().string(), "--"};
  entered.insert(entered.end(), arguments.begin(), arguments.end());
  return entered;
}

std::unique_ptr<Child> Stage::start_on(const Side& side, const std::vector<std::string>& arguments,
                                       const std::string& log) {
  return std::make_unique<Child>(on_side(side, arguments),
                                 environment_with({"DISPLAY=" + side.display}), evidence_ / log);
}

int Stage::run_on(const Side& side, const std::vector<std::string>& arguments) {
  return run_command(on_side(side, arguments), evidence_ / "stage.log",
                     environment_with({"DISPLAY=" + side.display}));
}

void Stage::in_network(const Side& side, const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread([&] {
    try {
      const int handle = ::open(side.network().c_str(), O_RDONLY | O_CLOEXEC);
      const bool entered = handle >= 0 && ::setns(handle, CLONE_NEWNET) == 0;
      if (handle >= 0) ::close(handle);
      if (!entered) throw std::runtime_error("cannot enter " + side.network().string());
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
}

std::string Stage::screenshots(const std::string& name) {
  std::string saved;
  for (const Side* side : {&technician_, &customer_}) {
    if (side->display.empty()) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%02d", steps_);
    const fs::path picture = evidence_ / (std::string(number) + "-" + name + "-" + side->name + ".png");
    run_command({"import", "-display", side->display, "-window", "root", picture.string()},
                evidence_ / "import.log");
    saved += (saved.empty() ? "" : ", ") + picture.string();
  }
  return saved;
}

void Stage::step(const std::string& name, const std::function<void()>& work) {
  ++steps_;
  try {
    work();
  } catch (const std::exception& failure) {
    const std::string pictures = screenshots(name);
    throw std::runtime_error("step \"" + name + "\" failed: " + failure.what() +
                             "; screenshots: " + pictures);
  }
  screenshots(name);
}

std::vector<std::string> Stage::tunnel_records() const {
  std::vector<std::string> records;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(tunnels_folder(), failed)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tunnel.")) records.push_back(name.substr(7));
  }
  return records;
}

std::string Stage::tunnel_address(const std::string& prefix) const {
  for (const std::string& name : tunnel_records()) {
    if (!name.starts_with(prefix)) continue;
    std::ifstream record(tunnels_folder() / ("tunnel." + name));
    std::string interface;
    std::string address;
    std::getline(record, interface);
    std::getline(record, address);
    return address.substr(0, address.find('/'));
  }
  throw std::runtime_error("no tunnel " + prefix + "*");
}

std::vector<std::string> Stage::usb_imports() const {
  std::vector<std::string> imports;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(windows_.root() / "e2e-usbip", failed)) {
    if (entry.path().filename().string().starts_with("port.")) {
      std::string text = test::whole_file(entry.path());
      if (!text.empty() && text.back() == '\n') text.pop_back();
      imports.push_back(text);
    }
  }
  return imports;
}

std::vector<std::string> Stage::namespace_processes() {
  std::vector<std::string> found;
  std::error_code failed;
  // stage.sh mounted the process namespace's own /proc: every process listed is the stage's.
  for (const auto& entry : fs::directory_iterator("/proc", failed)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // This process and stage.sh, which waits for it.
    if (pid == std::to_string(::getpid()) || pid == std::to_string(::getppid())) continue;
    // An ended process its parent has not reaped yet holds nothing.
    const std::string stat = test::whole_file(entry.path() / "stat");
    const auto after_name = stat.rfind(") ");
    if (after_name == std::string::npos || stat.compare(after_name + 2, 1, "Z") == 0) continue;
    std::string command = test::whole_file(entry.path() / "comm");
    if (!command.empty() && command.back() == '\n') command.pop_back();
    found.push_back(pid + " " + command);
  }
  return found;
}

void Stage::stop_all() {
  for (Side* side : {&customer_, &technician_}) {
    side->driver.reset();
    side->driver_process.reset();
    side->tray.reset();
  }
  for (Side* side : {&customer_, &technician_}) side->xserver.reset();
  services_.reset();
  hub_.reset();
  keep_user_data();
  std::error_code ignored;
  fs::copy_file(tunnels_folder() / "log", evidence_ / "tunnels.log",
                fs::copy_options::overwrite_existing, ignored);
  // Tunnels a failed run left: their WireGuard processes and interfaces go with the stage, but
  // not before this process ends; end them now, each in its edition's network.
  for (const std::string& name : tunnel_records()) {
    run_command(on_side(name.starts_with("KivoC") ? customer_ : technician_,
                        {(windows_.root() / "Program Files/WireGuard/wireguard.exe").string(),
                         "/uninstalltunnelservice", name}),
                evidence_ / "stage.log");
  }
}

std::vector<std::string> Stage::tunnel_leftovers() const {
  std::vector<std::string> found;
  const auto interfaces = [&](const std::string& network, std::vector<std::string> command) {
    command.insert(command.end(), {"ip", "-o", "link", "show", "type", "tun"});
    std::istringstream lines(output_of(command, evidence_));
    // "<n>: <name>: <...>"
    for (std::string line; std::getline(lines, line);) {
      const auto start = line.find(": ");
      const auto end = line.find(':', start + 2);
      if (start != std::string::npos && end != std::string::npos) {
        found.push_back(network + ":" + line.substr(start + 2, end - start - 2));
      }
    }
  };
  interfaces("service", {});
  for (const Side* side : {&technician_, &customer_}) {
    if (fs::exists(side->network())) interfaces(side->name, on_side(*side, {}));
  }
  std::error_code absent;
  for (const auto& entry : fs::directory_iterator("/run/wireguard", absent)) {
    found.push_back(entry.path().string());
  }
  return found;
}

std::uint64_t Stage::customer_tunnel_packets(int port) const {
  const std::string table =
      output_of(on_side(customer_, {"nft", "list", "table", "inet", "kivo-count"}), evidence_);
  std::smatch found;
  const std::regex counter("tcp dport " + std::to_string(port) + " counter packets ([0-9]+)");
  if (!std::regex_search(table, found, counter)) {
    throw std::runtime_error("no counter for port " + std::to_string(port) + " in: " + table);
  }
  return std::stoull(found[1]);
}

std::vector<Stage::HubPeerTotals> Stage::hub_removed_peers() const {
  std::vector<HubPeerTotals> peers;
  const std::string log = test::whole_file(evidence_ / "devservice.log");
  const std::regex removed(R"(Hub: peer \S+ \((\S+)\) removed; it sent ([0-9]+) and received ([0-9]+) bytes)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), removed);
       it != std::sregex_iterator(); ++it) {
    peers.push_back({(*it)[1], std::stoull((*it)[2]), std::stoull((*it)[3])});
  }
  return peers;
}

std::vector<std::string> Stage::hub_handshakes() const {
  std::vector<std::string> lines;
  std::istringstream text(output_of({"wg", "show", kHub, "latest-handshakes"}, evidence_));
  for (std::string line; std::getline(text, line);) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    lines.push_back(line);
  }
  return lines;
}

void Stage::break_tunnels(const std::string& prefix, const std::string& sed_script) {
  fs::create_directories(tunnels_folder());
  write_text(tunnels_folder() / ("fault." + prefix), sed_script + "\n", fs::perms(0644));
}

}  // namespace kivo::e2e

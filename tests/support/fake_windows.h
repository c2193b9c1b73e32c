// A temporary Windows root for tests, with the outside programs the program runs placed at
// their fixed places as real executable files (shell scripts), and the trust manifest that lists
// them.
//
// Each fake program logs every call (its arguments, standard input, environment and working
// folder, and for PowerShell the decoded -EncodedCommand; one log per call) and answers as the
// test set: standard output, standard error, exit code, a delay, or a hang until it is killed.
// Replies are per program: queued replies answer the next calls in order, then the program's
// standing reply answers every other call.
//
// While it lives it installs, over the current platform, the Linux facilities over its root: the
// Windows root, the manifest trust check, the registry (machine id from its own file), the
// elevation (direct start, as the program is elevated), the service manager, Linux child
// processes that it keeps track of, and a fake user account; the previous platform comes back at
// the end. Build it after a TempPlatform, which gives clock, folders and
// processes.
//
// The fake wireguard.exe also keeps the machine's tunnel services where the Linux service
// manager reads them (platform/linux/service_control_linux.h): "/installtunnelservice <file>"
// records the service "WireGuardTunnel$<file name without .conf>" under windows/services/, and
// "/uninstalltunnelservice <name>" removes "WireGuardTunnel$<name>", as the reply says.
//
// Layout of the temporary folder: windows/ is the root, state/ holds the logs and replies and
// the machine id outside the root.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/elevation_linux.h"
#include "platform/linux/processes.h"
#include "platform/linux/registry_linux.h"
#include "platform/linux/service_control_linux.h"
#include "platform/linux/trust_manifest_linux.h"
#include "platform/linux/windows_root_linux.h"
#include "platform/platform.h"
#include "platform/windows_root.h"
#include "support/fake_elevation.h"

namespace kivo::test_support {

enum class FakeProgram { powershell, icacls, wireguard, wg, usbipd, usbip };

// How the trust manifest lists a file.
enum class FakeTrust {
  embedded,  // as carrying its own signature
  catalog,   // as listed by a system catalogue
  none,      // not at all
};

// What a call of the fake wireguard.exe does to the recorded tunnel services.
enum class FakeServiceEffect {
  apply,              // on exit code 0: install records the service, uninstall removes it
  none,               // nothing changes
  mark_for_deletion,  // on exit code 0: uninstall leaves the service marked for deletion
};

struct FakeReply {
  std::string standard_output{};
  std::string standard_error{};
  int exit_code = 0;
  std::chrono::milliseconds delay{0};  // waited after writing the output, before ending
  bool hang = false;                   // after the output, never ends by itself
  FakeServiceEffect services = FakeServiceEffect::apply;  // wireguard.exe only
};

struct FakeCall {
  std::vector<std::string> arguments;
  std::string standard_input;
  std::vector<std::string> environment;  // "NAME=value"
  std::filesystem::path working_folder;
  // PowerShell only: the script of an -EncodedCommand argument, decoded.
  std::optional<std::string> decoded_command;
};

// Linux child processes, remembering every child started until it has ended.
class TrackedProcesses final : public platform::Processes {
 public:
  std::uint32_t process_id() const override { return inner_.process_id(); }
  std::vector<std::string> environment() const override { return inner_.environment(); }
  platform::OsResult<std::unique_ptr<platform::ChildProcess>> spawn(
      const platform::SpawnRequest& request) override;

  // The children started that still run (not ended, not waiting to be reaped), and those that
  // ended while this process still holds one of their output pipes: their runner has not read
  // all they wrote yet.
  std::vector<std::uint32_t> running() const;

 private:
  struct Started {
    std::uint32_t pid;
    std::vector<std::string> pipes;  // "pipe:[inode]" of the output pipes
  };
  platform::LinuxProcesses inner_;
  mutable std::mutex mutex_;
  mutable std::vector<Started> started_;
};

class FakeWindows {
 public:
  FakeWindows();
  FakeWindows(const FakeWindows&) = delete;
  FakeWindows& operator=(const FakeWindows&) = delete;
  ~FakeWindows();

  const std::filesystem::path& root() const { return root_; }

  // The fixed place of a program, relative to the root ("Windows/System32/icacls.exe" ...).
  static std::filesystem::path relative_path(FakeProgram program);
  std::filesystem::path path_of(FakeProgram program) const { return root_ / relative_path(program); }

  // Places the fake program at its fixed place and lists it in the trust manifest. By default
  // the system's own programs (PowerShell, icacls) are catalogue-signed, the others embedded.
  void install(FakeProgram program);
  void install(FakeProgram program, FakeTrust trust);
  void install_all();

  // The standing reply, and replies for the next calls in order.
  void set_reply(FakeProgram program, const FakeReply& reply);
  void queue_reply(FakeProgram program, const FakeReply& reply);
  // The reply of the program's call of that number (1 for its first call).
  void reply_to_call(FakeProgram program, std::size_t call, const FakeReply& reply);
  // Every completed call so far, in order.
  std::vector<FakeCall> calls(FakeProgram program) const;
  // True while a child started since this object exists still runs and is not a fake program
  // that has started to hang: a test clock can hold its manual time still until the program has
  // answered.
  bool has_running_call() const;

  // Lists any file under the root in the manifest (relative path, '/' separated) and rewrites
  // the manifest from the files' current contents.
  void trust_file(const std::filesystem::path& relative, FakeTrust trust);
  void write_trust_manifest();
  std::filesystem::path manifest_path() const { return root_ / "trust" / "manifest"; }

  // A registry value of HKEY_LOCAL_MACHINE (key path '\' separated) as the Linux registry reads
  // it: a root-owned file holding the text; several texts make a multi-string, one per line.
  void set_registry_value(std::string_view key_path, std::string_view value_name,
                          const std::vector<std::string>& texts);
  // Attests an installed fake usbipd.exe or usbip.exe as the product's installer does: under
  // SOFTWARE\KivoUSB\TrustedComponents\<usbipd|usbip>, Path its path, SHA256 the digest of its
  // current content (upper case) and PackageSHA256 the package digest this build knows.
  void attest(FakeProgram program);

  // A USB world (tests/fake_programs/fake_usb_windows.cpp): usbipd-win's state, which
  // usbipd.exe "state" serves, and the firewall's session rules; from then on every PowerShell
  // call without a queued reply plays its script on it (binds, unbinds, rule creation and
  // removal, the firewall checks answering as a prepared and isolated firewall).
  void use_usb_world(std::string_view state_json);
  void set_usb_world_state(std::string_view state_json);
  std::string usb_world_state() const;
  // The session rules as a JSON array of {"name", "description"}.
  std::string usb_world_rules() const;

  // The content of the machine id file the registry reads the machine GUID from.
  void set_machine_id(std::string_view content);

  FakeUserAccount& user_account() { return user_account_; }

  // The recorded tunnel services: windows/services/<service name>, each holding its state.
  std::filesystem::path services_folder() const { return root_ / "services"; }
  // The state text of a recorded service ("running", "marked_for_deletion"); nothing when the
  // service is not recorded.
  std::optional<std::string> service_record(std::string_view service_name) const;
  void set_service_record(std::string_view service_name, std::string_view state);
  void remove_service_record(std::string_view service_name);

 private:
  std::filesystem::path state_of(FakeProgram program) const;
  std::filesystem::path usb_world() const { return state_ / "usb-world"; }
  void write_reply(const std::filesystem::path& folder, const FakeReply& reply) const;

  std::filesystem::path base_;
  std::filesystem::path root_;
  std::filesystem::path state_;
  std::vector<std::pair<std::filesystem::path, FakeTrust>> trusted_;

  platform::LinuxWindowsRoot windows_root_;
  platform::ManifestTrustVerifier trust_;
  platform::LinuxRegistry registry_;
  TrackedProcesses processes_;
  platform::LinuxElevation elevation_;
  platform::WindowsRootServices services_;
  FakeUserAccount user_account_;
  platform::Platform previous_;
};

// A Windows root fixed by the test; nothing stands for a machine without a system drive.
class FakeWindowsRoot final : public platform::WindowsRoot {
 public:
  std::optional<std::filesystem::path> path;
  std::optional<std::filesystem::path> root() const override { return path; }
};

}  // namespace kivo::test_support

/*
 * Keeps a per-thread record of the normal-user scope and builds the transfer's file operations on
 * it. NormalUserScope::enter either nests into the thread's record after checking that the
 * identity is unchanged, or obtains a token. When the process is elevated, it then switches the
 * thread's file identity and reads it back. The destructor counts the depth down and reverts only
 * when the outermost level ends, aborting if the thread cannot return to the process identity.
 * open_file_as_user and remove_received_files run their work inside that scope, and ReceivedFiles
 * tracks temporaries and published files so that its destructor can remove them.
 */
#include "transfer/normal_user.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/protected_files.h"
#include "platform/installer_files.h"
#include "platform/transfer_files.h"

namespace kivo::transfer {
namespace {

// The calling thread's scope: absent outside any.
struct UserScope {
  // True only when the outermost enter switched the thread; when false, uid and gid stay 0 and
  // verification instead requires that the thread acts as the process.
  bool impersonating = false;
  std::uint32_t uid = 0;  // the file ids set on the thread, when impersonating
  std::uint32_t gid = 0;
  // Number of open levels: the outermost enter sets 1 and each nested enter adds 1; the record is
  // dropped when it falls back to 0.
  std::uint32_t depth = 0;
};

// thread_local, so a scope opened on one thread neither counts nor verifies on another.
thread_local std::optional<UserScope> user_scope;

// Paths longer than this are refused before anything is opened.
constexpr std::size_t max_path_bytes = 32767;

std::unexpected<Error> rights_failure() { return base::error_from_static(user_rights_sentence); }
std::unexpected<Error> file_failure() { return base::error_from_static(user_file_sentence); }

platform::NormalUser* facility() { return platform::current().normal_user; }

// The thread acts as the process: no switch of another piece of code is in place.
bool require_no_thread_token(const platform::NormalUser& user) {
  return user.thread_identity().is_process_identity();
}

// The thread's file ids are still the ones the outermost scope set.
bool verify_scope_identity(const platform::NormalUser& user, const UserScope& scope) {
  // Without impersonation the thread must still act as the process; with it, the file ids must
  // equal the ones the outermost scope recorded.
  if (!scope.impersonating) return require_no_thread_token(user);
  const auto identity = user.thread_identity();
  return identity.file_uid == scope.uid && identity.file_gid == scope.gid;
}

// The opened file must be a plain file on the disk.
Result<void> check_disk_file(const platform::UniqueFd& file) {
  const auto facts = platform::open_file_info(file);
  // A failed info query and a file that is not regular both give T2.
  if (!facts || !facts->regular) return file_failure();
  return {};
}

}  // namespace

Result<NormalUserToken> normal_user_token() {
  platform::NormalUser* user = facility();
  // A missing facility, or a thread that already carries another identity, is refused before the
  // desktop user is looked up.
  if (user == nullptr || !require_no_thread_token(*user)) return rights_failure();
  auto desktop = user->desktop_user();
  // Root as the desktop user would be the elevated identity itself, not a normal user.
  if (!desktop || desktop->uid == 0) return rights_failure();
  NormalUserToken token;
  // When elevated, the thread must be switched later; when not, the process itself must already
  // run as the desktop user, as the next check requires.
  token.impersonate = user->elevated();
  if (!token.impersonate && user->thread_identity().process_uid != desktop->uid) {
    return rights_failure();
  }
  token.user = std::move(*desktop);
  return token;
}

Result<NormalUserScope> NormalUserScope::enter() {
  platform::NormalUser* user = facility();
  if (user == nullptr) return rights_failure();
  if (user_scope) {
    if (!verify_scope_identity(*user, *user_scope)) return rights_failure();
    // With 64 levels already open, the 65th enter is refused.
    if (user_scope->depth >= max_scope_depth) return rights_failure();
    ++user_scope->depth;
    return NormalUserScope();
  }
  auto token = normal_user_token();
  if (!token) return std::unexpected(token.error());
  UserScope scope;
  scope.depth = 1;
  if (token->impersonate) {
    // After switching, the ids are read back; on a mismatch the switch is reverted before failing,
    // so the thread does not keep a half-set identity.
    if (!user->set_thread_user(token->user)) return rights_failure();
    const auto identity = user->thread_identity();
    if (identity.file_uid != token->user.uid || identity.file_gid != token->user.gid) {
      user->revert_thread_user();
      return rights_failure();
    }
    scope.impersonating = true;
    scope.uid = token->user.uid;
    scope.gid = token->user.gid;
  }
  // The record is stored only after every check passed, so a failed enter leaves the thread
  // without one.
  user_scope = scope;
  return NormalUserScope();
}

NormalUserScope::~NormalUserScope() {
  if (!open_ || !user_scope) return;
  // Nested levels only decrement; the outermost one clears the record and reverts.
  if (--user_scope->depth > 0) return;
  const bool impersonating = user_scope->impersonating;
  user_scope.reset();
  if (!impersonating) return;
  platform::NormalUser* user = facility();
  // Never go on with a thread that still acts as someone else.
  if (user == nullptr) std::abort();
  user->revert_thread_user();
  if (!user->thread_identity().is_process_identity()) std::abort();
}

std::uint32_t normal_user_scope_depth() { return user_scope ? user_scope->depth : 0; }

Result<platform::UniqueFd> open_file_as_user(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // These checks run before any scope is entered: a relative path, one over max_path_bytes, or one
  // with an embedded NUL gives T2 without switching identity.
  if (!path.is_absolute() || text.size() > max_path_bytes ||
      text.find('\0') != std::string::npos) {
    return file_failure();
  }
  // The lambda's result is returned unchanged; a failure of the scope itself becomes T1.
  return run_as_normal_user([&]() -> Result<platform::UniqueFd> {
    auto file = platform::open_file_for_reading(path);
    if (!file) return file_failure();
    if (auto checked = check_disk_file(*file); !checked) return std::unexpected(checked.error());
    return std::move(*file);
  });
}

Result<void> remove_received_files(const std::filesystem::path& folder,
                                   std::span<const std::filesystem::path> files) {
  return run_as_normal_user([&]() -> Result<void> {
    // Each removal's result is discarded, and the files go first so that the folder can be empty
    // when its removal is attempted.
    for (const auto& file : files) (void)platform::remove_regular_file(file);
    // An empty folder path skips the folder removal; the destructor passes one once committed.
    if (!folder.empty()) (void)platform::remove_empty_folder(folder);
    return {};
  });
}

// owned_ moves over through exchange, so only the new object removes anything on destruction;
// committed_ is copied as it stands.
ReceivedFiles::ReceivedFiles(ReceivedFiles&& other) noexcept
    : folder_(std::move(other.folder_)),
      files_(std::move(other.files_)),
      temporaries_(std::move(other.temporaries_)),
      committed_(other.committed_),
      owned_(std::exchange(other.owned_, false)) {}

ReceivedFiles::~ReceivedFiles() {
  if (!owned_) return;
  // Example: committed with temporaries [t] removes only t and keeps the folder; uncommitted with
  // files [a, b] and temporaries [t] removes t, a and b, then the folder when empty; committed
  // with no temporaries returns without entering a scope.
  std::vector<std::filesystem::path> entries = temporaries_;
  if (!committed_) entries.insert(entries.end(), files_.begin(), files_.end());
  if (entries.empty() && committed_) return;
  (void)remove_received_files(committed_ ? std::filesystem::path() : folder_, entries);
}

void ReceivedFiles::published(const std::filesystem::path& from, std::filesystem::path to) {
  // Every temporary entry equal to from is dropped, and to is appended, so files_ keeps the order
  // of publication.
  std::erase(temporaries_, from);
  files_.push_back(std::move(to));
}

}  // namespace kivo::transfer

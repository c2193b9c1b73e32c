// Transfer files are read, created and removed with the desktop user's own rights, never with
// the elevated program's: a scope that runs a piece of work on the calling thread as that user,
// the file operations built on it, and the guard of one receive that removes what it created
// unless its owner committed it.
//
// The scope is per thread and nests up to 64 deep; a nested scope reuses the identity the
// outermost one set, after checking that nothing changed it in between. Every exit, a thrown
// exception included, gives the thread back the process's identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/normal_user.h"
#include "platform/unique_fd.h"

namespace kivo::transfer {

// T1: the scope's own failures.
inline constexpr std::string_view user_rights_sentence =
    "Não foi possível confirmar as permissões normais do usuário para transferir arquivos.";
// T2: a file to send that cannot be opened or is not a plain file.
inline constexpr std::string_view user_file_sentence =
    "Não foi possível abrir esse arquivo com as permissões normais do usuário. Copie um arquivo "
    "da sua pasta pessoal e tente novamente.";

inline constexpr std::uint32_t max_scope_depth = 64;

// Whom the outermost scope acts as. impersonate: the process is elevated and the thread's file
// access has to change to user; otherwise the process already is the desktop user.
struct NormalUserToken {
  platform::FileUser user;
  bool impersonate = false;
};

// The desktop user, accepted only when the calling thread acts as the process, the user is
// known and is not root, and (when not elevated) the process runs as that user. T1 otherwise.
Result<NormalUserToken> normal_user_token();

// One level of the calling thread's normal-user scope; leaving it (destruction) returns the
// thread to what it was before it was entered.
class NormalUserScope {
 public:
  // T1 when the identity cannot be taken, the thread's identity changed under an outer scope,
  // or 64 scopes are already open on this thread.
  static Result<NormalUserScope> enter();

  NormalUserScope(NormalUserScope&& other) noexcept : open_(std::exchange(other.open_, false)) {}
  NormalUserScope& operator=(NormalUserScope&&) = delete;
  NormalUserScope(const NormalUserScope&) = delete;
  ~NormalUserScope();

 private:
  NormalUserScope() = default;
  bool open_ = true;
};

// Runs work (returning a Result) as the desktop user; its result is passed through unchanged,
// the scope's own failure is T1 and work does not run then.
template <class Work>
auto run_as_normal_user(Work&& work) -> std::invoke_result_t<Work&&> {
  auto scope = NormalUserScope::enter();
  if (!scope) return std::unexpected(scope.error());
  return std::forward<Work>(work)();
}

// The thread's scope depth (0 outside any scope), for checks and tests.
std::uint32_t normal_user_scope_depth();

// Opens the plain file at path for reading as the desktop user, without following a link or
// blocking on a FIFO. T2 for a relative path, a NUL, an over-long path, a link, a folder or
// any special file, or a file the user may not read; T1 from the scope.
Result<platform::UniqueFd> open_file_as_user(const std::filesystem::path& path);

// Deletes each of files, then folder when it is empty, as the desktop user; every failure to
// delete is ignored. Only the scope's failure (T1) is returned.
Result<void> remove_received_files(const std::filesystem::path& folder,
                                   std::span<const std::filesystem::path> files);

// What one receive created: its folder, the files published under their names and the
// temporary entries still being written. Unless committed, releasing it removes all of them and
// the folder (when empty), as the desktop user.
class ReceivedFiles {
 public:
  explicit ReceivedFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ReceivedFiles(ReceivedFiles&& other) noexcept;
  ReceivedFiles& operator=(ReceivedFiles&&) = delete;
  ReceivedFiles(const ReceivedFiles&) = delete;
  ~ReceivedFiles();

  const std::filesystem::path& folder() const { return folder_; }
  // The published files, in list order.
  const std::vector<std::filesystem::path>& files() const { return files_; }
  bool committed() const { return committed_; }
  // From now on the files stay, whatever happens.
  void commit() { committed_ = true; }

  void add_temporary(std::filesystem::path path) { temporaries_.push_back(std::move(path)); }
  // The temporary entry from now carries the final name to.
  void published(const std::filesystem::path& from, std::filesystem::path to);

 private:
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> temporaries_;
  bool committed_ = false;
  bool owned_ = true;
};

}  // namespace kivo::transfer

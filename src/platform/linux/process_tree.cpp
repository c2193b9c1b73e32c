/*
 * Collects a child's descendants and pipe holders from one scan of /proc: each all-digit entry
 * gives a pid, its parent pid is read from its stat file, and its descriptors are checked against
 * the pipe inodes. The scan skips the caller and root, so neither is returned. A second phase then
 * repeatedly adds any process whose parent is root or already found, until a pass adds nothing.
 */
#include "platform/linux/process_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace kivo::platform {
namespace {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
};

std::optional<pid_t> pid_of(const std::filesystem::path& folder) {
  const std::string name = folder.filename().string();
  // Entries such as "self" or "sys" are not processes and are skipped.
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stol(name));
}

// The parent pid from /proc/<pid>/stat, whose second field (the name) may hold spaces and ')'.
std::optional<pid_t> parent_of(pid_t pid) {
  // Read with stdio: g++ 12 sees a null dereference in the inlined stream buffer at -O3.
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return std::nullopt;
  char text[1024] = {};
  const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const std::string stat(text, size);
  // The last ") " ends the name even if the name holds ") ": in "7 (a) b) S 3 …" it is the one
  // before "S", so the next space leads to the parent pid 3.
  const std::size_t end_of_name = stat.rfind(") ");
  if (end_of_name == std::string::npos) return std::nullopt;
  // After the name: state, then the parent pid.
  const std::size_t parent_start = stat.find(' ', end_of_name + 2);
  if (parent_start == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::strtol(stat.c_str() + parent_start + 1, nullptr, 10));
}

bool holds_a_pipe(pid_t pid, const std::vector<std::string>& pipe_links) {
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd", failed)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (!unreadable && std::find(pipe_links.begin(), pipe_links.end(), target) != pipe_links.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<pid_t> started_processes(pid_t root, const std::vector<ino_t>& pipes) {
  std::vector<std::string> pipe_links;
  // A pipe's descriptor link reads as "pipe:[<inode>]", the form holds_a_pipe compares against.
  for (const ino_t pipe : pipes) pipe_links.push_back("pipe:[" + std::to_string(pipe) + "]");
  const pid_t self = ::getpid();

  std::vector<ProcessEntry> processes;
  std::vector<pid_t> found;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
    const auto pid = pid_of(entry.path());
    // Skipping the caller keeps its own ends of the pipes from listing it.
    if (!pid || *pid == self || *pid == root) continue;
    const auto parent = parent_of(*pid);
    if (!parent) continue;
    processes.push_back({*pid, *parent});
    if (!pipe_links.empty() && holds_a_pipe(*pid, pipe_links)) found.push_back(*pid);
  }

  // Everything below root or below a pipe holder, to the bottom of the tree.
  const auto listed = [&](pid_t pid) {
    return pid == root || std::find(found.begin(), found.end(), pid) != found.end();
  };
  // The list order of /proc need not put parents first, so passes repeat: if B (parent A) precedes
  // A (parent root), one pass adds A, the next adds B, and a third adds nothing and ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessEntry& process : processes) {
      if (listed(process.parent) && !listed(process.pid)) {
        found.push_back(process.pid);
        grew = true;
      }
    }
  }
  return found;
}

}  // namespace kivo::platform

/*
 * Moves the body bytes of a file transfer in both directions. The sender opens each path as the
 * desktop user, taking name and size from the open file, and checks the list as a whole. It then
 * streams each file in chunks of up to body_chunk_bytes, follows each file with its SHA-256
 * digest, and sleeps after every chunk. The receiver checks the same list, creates one temporary
 * entry per file in a new folder and only then calls answer_ready. It reads, hashes, writes,
 * flushes and renames each file in list order, recording each entry in the ReceivedFiles guard.
 * Both sides ask the TransferOperation about cancellation before each chunk and report each
 * chunk's bytes to it.
 */
#include "transfer/file_bodies.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/installer_files.h"
#include "platform/transfer_files.h"
#include "transfer/received_folder.h"
#include "transfer/transfer_state.h"

namespace kivo::transfer {
namespace {

std::unexpected<Error> failure(std::string_view sentence) {
  return base::error_from_static(sentence);
}

// A path of a local disk: not a network or device form (two leading backslashes) and no ':'
// after its first two characters (no alternate stream, no second drive).
bool is_local_path_text(const std::string& text) {
  // Tested on the raw bytes before any decoding, so a network or device prefix is refused whatever
  // the rest of the text holds.
  if (text.starts_with("\\\\")) return false;
  const auto points = base::decode_utf8(base::utf8_lossy(text));
  if (!points) return false;
  // The search starts at code point 2, so a drive colon such as "C:\x" passes, while "C:\a:b"
  // fails on its second colon; texts of at most two code points always pass.
  return points->size() <= 2 || points->find(U':', 2) == std::u32string::npos;
}

// Fills buffer from file at its current position; false at an early end or a read error.
bool read_exactly(const platform::UniqueFd& file, std::span<std::uint8_t> buffer) {
  // read_some may return fewer bytes than asked, so the loop advances the span until it is full; a
  // zero count means the file ended before the span was filled.
  while (!buffer.empty()) {
    const auto n = file.read_some(std::as_writable_bytes(buffer));
    if (!n || *n == 0) return false;
    buffer = buffer.subspan(*n);
  }
  return true;
}

// The name of the entry a file is written to before it is whole. A name with ':' is one the
// name rules never accept, so it can never be taken by a received file.
std::string temporary_name(std::size_t index) {
  return ".kivo:" + std::to_string(index) + ".partial";
}

Result<PreparedFile> open_local_file(const std::filesystem::path& path) {
  // A relative path is refused before the normal-user scope is entered or anything is opened.
  if (!path.native().starts_with('/')) return failure(relative_path_sentence);
  if (!is_local_path_text(path.native())) return failure(non_local_path_sentence);
  // The link check and the open both run inside the normal-user scope, so both use the desktop
  // user's rights, and the open file leaves the scope as the result.
  auto file = run_as_normal_user([&]() -> Result<platform::UniqueFd> {
    if (auto checked = reject_transfer_folder_links(path); !checked) {
      return std::unexpected(checked.error());
    }
    return open_file_as_user(path);
  });
  if (!file) return std::unexpected(file.error());
  // The size comes from the open file, not from the path, so it is the size at opening, and
  // stream_file_bodies sends exactly that many bytes.
  const auto facts = platform::open_file_info(*file);
  if (!facts) return failure(file_info_sentence);
  // filename() is empty for a path ending in '/', which fails here instead of sending a nameless
  // file.
  const std::string name = path.filename().native();
  if (name.empty() || !base::is_valid_utf8(name)) return failure(file_name_sentence);
  return PreparedFile{name, facts->size, std::move(*file)};
}

}  // namespace

Result<std::vector<PreparedFile>> open_local_files(std::span<const std::filesystem::path> paths) {
  // The count is checked before any file is opened, so an over-long list opens nothing.
  if (paths.empty() || paths.size() > max_files_per_transfer) {
    return failure(file_count_sentence);
  }
  std::vector<PreparedFile> files;
  files.reserve(paths.size());
  for (const auto& path : paths) {
    auto file = open_local_file(path);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  // Repeated names ignoring case and the total size can only be judged over the whole list, so
  // this check waits until every file is open.
  if (auto checked = check_file_metas(file_metas_of(files)); !checked) {
    return std::unexpected(checked.error());
  }
  return files;
}

std::vector<FileMeta> file_metas_of(std::span<const PreparedFile> files) {
  std::vector<FileMeta> metas;
  metas.reserve(files.size());
  for (const auto& file : files) metas.push_back({file.name, file.bytes});
  return metas;
}

std::chrono::milliseconds pacing_delay(std::uint64_t chunk_bytes, std::uint32_t requested_kbps) {
  // Example: 8000 kbit/s requested gives a rate of 4000; a 65536-byte chunk is 524288 bits, and
  // 524288 / 4000 rounded up is 132 ms. A request of 0 is held at 1000, giving 525 ms.
  const std::uint64_t rate = std::clamp<std::uint64_t>(requested_kbps / 2, 1000, 20000);
  // kbit/s is bits per millisecond, so bits divided by the rate is milliseconds; adding rate − 1
  // rounds up.
  return std::chrono::milliseconds((chunk_bytes * 8 + rate - 1) / rate);
}

Result<void> stream_file_bodies(TransferOperation& operation, const platform::TcpSocket& stream,
                                std::span<PreparedFile> files) {
  std::vector<std::uint8_t> buffer(body_chunk_bytes);
  for (PreparedFile& file : files) {
    base::Sha256Hasher hasher;
    std::uint64_t remaining = file.bytes;
    while (remaining > 0) {
      // Checked before every chunk, so a cancel stops the stream within one chunk and a partly
      // sent file gets no digest.
      if (auto checked = operation.check_cancelled(); !checked) return checked;
      const auto chunk = std::span(buffer).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, body_chunk_bytes)));
      // read_exactly fails only at an early end or a read error, so a file that shrank since it
      // was opened stops the whole transfer.
      if (!read_exactly(file.file, chunk)) return failure(file_changed_sentence);
      if (!stream.write_all(std::span<const std::uint8_t>(chunk))) {
        return failure(transfer_interrupted_sentence);
      }
      hasher.update(chunk);
      operation.add_transferred(chunk.size());
      operation.clock().sleep_for(pacing_delay(chunk.size(), operation.requested_bitrate_kbps()));
      remaining -= chunk.size();
    }
    // A zero-byte file skips the loop and sends only the digest of empty input.
    const base::Sha256Digest digest = hasher.finish();
    if (!stream.write_all(std::span<const std::uint8_t>(digest))) {
      return failure(transfer_interrupted_sentence);
    }
  }
  return {};
}

Result<ReceivedFiles> receive_file_bodies(TransferOperation& operation,
                                          const platform::TcpSocket& stream,
                                          std::span<const FileMeta> items,
                                          const std::filesystem::path& base_folder,
                                          const std::function<Result<void>()>& answer_ready) {
  // The list is checked again on this side before any folder is made; its total feeds set_totals.
  const auto total = check_file_metas(items);
  if (!total) return std::unexpected(total.error());
  operation.set_totals(items.size(), *total);
  auto folder = create_receive_folder(base_folder);
  if (!folder) return std::unexpected(folder.error());
  ReceivedFiles received(folder->path);

  std::vector<platform::UniqueFd> handles;
  handles.reserve(items.size());
  // Every temporary entry is created before answer_ready, so a creation failure is reported before
  // the peer sends any body byte.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string temporary = temporary_name(i);
    auto handle = platform::create_new_file_in(folder->handle, temporary);
    if (!handle) return failure(file_create_sentence);
    // Registered right after creation, so the guard knows the entry even when the regular-file
    // check on the next lines fails.
    received.add_temporary(folder->path / temporary);
    const auto facts = platform::open_file_info(*handle);
    if (!facts || !facts->regular) return failure(user_file_sentence);
    handles.push_back(std::move(*handle));
  }

  if (auto ready = answer_ready(); !ready) return std::unexpected(ready.error());

  std::vector<std::uint8_t> buffer(body_chunk_bytes);
  for (std::size_t i = 0; i < items.size(); ++i) {
    base::Sha256Hasher hasher;
    std::uint64_t remaining = items[i].bytes;
    while (remaining > 0) {
      if (auto checked = operation.check_cancelled(); !checked) {
        return std::unexpected(checked.error());
      }
      const auto chunk = std::span(buffer).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, body_chunk_bytes)));
      if (!stream.read_exact(chunk)) return failure(transfer_interrupted_sentence);
      if (!handles[i].write_all(std::as_bytes(chunk))) return failure(file_write_sentence);
      hasher.update(chunk);
      operation.add_transferred(chunk.size());
      remaining -= chunk.size();
    }
    base::Sha256Digest sent{};
    if (!stream.read_exact(std::span<std::uint8_t>(sent))) {
      return failure(transfer_interrupted_sentence);
    }
    // A mismatch fails before the rename, so the file never appears under its name.
    if (sent != hasher.finish()) return failure(digest_mismatch_sentence);
    // Flushed and closed before the rename, so the final name only appears once the bytes reached
    // the disk.
    if (!platform::flush_to_disk(handles[i])) return failure(file_flush_sentence);
    handles[i].reset();
    const std::string temporary = temporary_name(i);
    // rename_without_replacing leaves an entry that already bears the name untouched and fails
    // instead; that failure is reported with file_create_sentence.
    if (!platform::rename_without_replacing(folder->handle, temporary, items[i].name)) {
      return failure(file_create_sentence);
    }
    // The guard now tracks the entry under its final name instead of the temporary one.
    received.published(folder->path / temporary, folder->path / items[i].name);
  }
  (void)platform::flush_to_disk(folder->handle);
  // A cancel that arrived after the last chunk still fails the receive, so received is returned
  // only while the operation stands.
  if (auto checked = operation.check_cancelled(); !checked) {
    return std::unexpected(checked.error());
  }
  return received;
}

Result<ReceivedFiles> receive_files_as_user(TransferOperation& operation,
                                            const platform::TcpSocket& stream,
                                            std::span<const FileMeta> items,
                                            const std::filesystem::path& base_folder,
                                            const std::function<Result<void>()>& answer_ready) {
  return run_as_normal_user([&] {
    return receive_file_bodies(operation, stream, items, base_folder, answer_ready);
  });
}

}  // namespace kivo::transfer

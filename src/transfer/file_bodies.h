// File bodies on a data-channel connection: preparing local files to send, streaming them in
// paced chunks each followed by its SHA-256 digest, and receiving such a stream into a fresh
// received-files folder, where a file gets its name only once its digest matched and its bytes
// reached the disk.
//
// Wire form after the receiver's "ready": for each file in list order exactly `bytes` raw
// bytes, then the 32-byte SHA-256 of those bytes; nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/tcp.h"
#include "platform/unique_fd.h"
#include "transfer/file_names.h"
#include "transfer/normal_user.h"

namespace kivo::transfer {

inline constexpr std::size_t body_chunk_bytes = 65536;

inline constexpr std::string_view relative_path_sentence = "Caminho de arquivo inválido.";
inline constexpr std::string_view non_local_path_sentence =
    "Selecione arquivos locais do Windows.";
inline constexpr std::string_view file_info_sentence = "Não foi possível consultar o arquivo.";
inline constexpr std::string_view file_name_sentence = "Nome de arquivo incompatível.";
inline constexpr std::string_view file_changed_sentence = "O arquivo mudou ou não pôde ser lido.";
inline constexpr std::string_view file_create_sentence =
    "Não foi possível criar o arquivo recebido. Verifique espaço e permissões.";
inline constexpr std::string_view file_write_sentence =
    "Não foi possível gravar o arquivo. Verifique espaço e permissões.";
inline constexpr std::string_view digest_mismatch_sentence =
    "A integridade do arquivo não foi confirmada. Nenhum arquivo foi colocado na área de "
    "transferência.";
inline constexpr std::string_view file_flush_sentence =
    "Não foi possível concluir a gravação do arquivo.";

// The operation a body stream belongs to: its cancel, its progress and the pace of its sender.
// On a remote session: check_transfer_cancelled, set_transfer_totals and add_transferred_bytes
// of its TransferState, the requested stream bitrate, the remote clock.
class TransferOperation {
 public:
  virtual ~TransferOperation() = default;

  // "Transferência cancelada." once the session ended or the operation was cancelled.
  virtual Result<void> check_cancelled() = 0;
  virtual void set_totals(std::uint64_t files, std::uint64_t total_bytes) = 0;
  virtual void add_transferred(std::uint64_t bytes) = 0;
  // The session's requested video bitrate in kbit/s, read again for every chunk sent.
  virtual std::uint32_t requested_bitrate_kbps() = 0;
  virtual base::Clock& clock() = 0;
};

// One local file ready to be sent: its name, its size when it was opened, and the open file
// (read-only, as the desktop user).
struct PreparedFile {
  std::string name;
  std::uint64_t bytes = 0;
  platform::UniqueFd file;
};

// Opens the files to send in order, as the desktop user: absolute paths without a ':', no link
// on the path or its ancestors, plain files with a usable name; then checks the list as a
// FileMeta list. The first failure closes what was opened and is the result.
Result<std::vector<PreparedFile>> open_local_files(std::span<const std::filesystem::path> paths);

// The wire description of the prepared files, in the same order.
std::vector<FileMeta> file_metas_of(std::span<const PreparedFile> files);

// The sender's pause after a chunk: chunk_bytes × 8 / rate ms rounded up, the rate being half
// the requested bitrate held within 1000..20000 kbit/s.
std::chrono::milliseconds pacing_delay(std::uint64_t chunk_bytes, std::uint32_t requested_kbps);

// Sends every file's first `bytes` bytes and its digest, pacing each chunk. A file that shrank
// fails with file_changed_sentence; one that grew is cut at its prepared size.
Result<void> stream_file_bodies(TransferOperation& operation, const platform::TcpSocket& stream,
                                std::span<PreparedFile> files);

// Receives items into a new folder under base_folder (Downloads/Vimbo). Must run inside the
// normal-user scope (receive_files_as_user). After the list was checked and every file
// created, answer_ready tells the peer to start (the "ready" reply). The result is the
// uncommitted guard of the received files; every failure removes what was created.
Result<ReceivedFiles> receive_file_bodies(TransferOperation& operation,
                                          const platform::TcpSocket& stream,
                                          std::span<const FileMeta> items,
                                          const std::filesystem::path& base_folder,
                                          const std::function<Result<void>()>& answer_ready);

// receive_file_bodies as the desktop user.
Result<ReceivedFiles> receive_files_as_user(TransferOperation& operation,
                                            const platform::TcpSocket& stream,
                                            std::span<const FileMeta> items,
                                            const std::filesystem::path& base_folder,
                                            const std::function<Result<void>()>& answer_ready);

}  // namespace kivo::transfer

// Where received files go: the desktop user's Downloads, then "Vimbo", then one fresh folder of
// 32 lowercase hexadecimal digits per receive. No link or redirection is accepted on the way.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace kivo::transfer {

inline constexpr std::string_view received_folder_name = "Vimbo";

inline constexpr std::string_view downloads_missing_sentence =
    "A pasta Downloads não está disponível.";
inline constexpr std::string_view folder_links_sentence =
    "Links e redirecionamentos de pasta não são aceitos.";
inline constexpr std::string_view folder_unverified_sentence =
    "Não foi possível verificar a pasta de transferência.";
inline constexpr std::string_view base_folder_sentence =
    "Não foi possível preparar Downloads/Vimbo.";
inline constexpr std::string_view receive_folder_sentence =
    "Não foi possível criar a pasta de recebimento.";

// Downloads/Vimbo of the desktop user, looked up as that user (T1 from the scope).
Result<std::filesystem::path> transfer_folder_path();

// Refuses path when it or any of its ancestors is a link; a missing entry is passed over.
// Runs with the calling thread's identity.
Result<void> reject_transfer_folder_links(const std::filesystem::path& path);

// A new receive folder inside base, open without following links.
struct ReceiveFolder {
  std::filesystem::path path;
  platform::UniqueFd handle;
};

// Checks base for links, creates it with its missing parents, checks it again, then creates a
// new folder of 32 random lowercase hex digits inside it and checks that. Runs with the calling
// thread's identity (the receive's normal-user scope). A failure of the last check leaves the
// new folder in place.
Result<ReceiveFolder> create_receive_folder(const std::filesystem::path& base);

}  // namespace kivo::transfer

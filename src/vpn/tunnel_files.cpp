/*
 * Opens the tunnel's private folder under local application data and writes the configuration file
 * through that folder's open handle, then deletes the file on removal. The file name comes from
 * the tunnel name passed to the write, while the returned TunnelFolder carries both the joined
 * path and the handle.
 */
#include "vpn/tunnel_files.h"

#include <string>

#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/protected_files.h"

namespace kivo::vpn {

Result<TunnelFolder> open_tunnel_folder(std::string_view tunnel_name) {
  const platform::KnownFolders* folders = platform::current().folders;
  const auto local = folders != nullptr ? folders->local_app_data() : std::nullopt;
  if (!local) return error_from_static("Pasta local do Windows indisponível.");
  const std::filesystem::path relative =
      std::filesystem::path("KivoUSB") / "vpn" / std::string(tunnel_name);
  auto handle = platform::open_private_folder(*local, relative);
  if (!handle) return error_from_static("Não foi possível criar a pasta privada da VPN.");
  // The path is joined from text and not read back from the handle, so only the handle is sure to
  // denote the folder that was opened.
  return TunnelFolder{*local / relative, std::move(*handle)};
}

Result<std::filesystem::path> write_tunnel_config(const TunnelFolder& folder,
                                                  std::string_view tunnel_name,
                                                  const base::Secret& text) {
  const std::string file_name = std::string(tunnel_name) + ".conf";
  // Writing goes through the folder handle, so a path changed after the open does not redirect the
  // write; the returned path is just the file name joined onto folder.path.
  if (!platform::replace_file_in_folder(folder.handle, file_name, text.span())) {
    return error_from_static("Não foi possível salvar a configuração privada da VPN.");
  }
  return folder.path / file_name;
}

Result<void> delete_tunnel_config(const std::filesystem::path& path) {
  if (!platform::remove_regular_file(path)) {
    return error_from_static("O túnel parou, mas a configuração privada não pôde ser removida.");
  }
  (void)platform::remove_empty_folder(path.parent_path());
  return {};
}

}  // namespace kivo::vpn

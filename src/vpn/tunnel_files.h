// The tunnel's private files: the folder KivoUSB/vpn/<tunnel name> under the local application
// data folder, made without following links, and the configuration file inside it, created
// owner-only before the private key is written.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "platform/unique_fd.h"

namespace kivo::vpn {

struct TunnelFolder {
  std::filesystem::path path;
  platform::UniqueFd handle;  // the folder itself, whatever happens to its path meanwhile
};

// Opens the tunnel's folder, creating it and its missing parents: "Pasta local do Windows
// indisponível." without a local application data folder, "Não foi possível criar a pasta
// privada da VPN." when a part cannot be made or opened, is a link or belongs to someone else.
Result<TunnelFolder> open_tunnel_folder(std::string_view tunnel_name);

// Writes the configuration text as "<tunnel name>.conf" inside the open folder, replacing an
// older file; the file's path, or "Não foi possível salvar a configuração privada da VPN.".
Result<std::filesystem::path> write_tunnel_config(const TunnelFolder& folder,
                                                  std::string_view tunnel_name,
                                                  const base::Secret& text);

// Deletes the configuration file when a regular file is at path (nothing there, or a link, is
// not an error), then removes its folder when that is empty (a failure there is ignored). A
// failure to delete the file: "O túnel parou, mas a configuração privada não pôde ser
// removida.".
Result<void> delete_tunnel_config(const std::filesystem::path& path);

}  // namespace kivo::vpn

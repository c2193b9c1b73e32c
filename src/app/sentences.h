// The shell's own sentences and fixed texts, exactly as the user sees them.
#pragma once

#include <string_view>

namespace kivo::app {

// Start-up information boxes.
inline constexpr std::string_view kPermissionBoxTitle = "Kivo USB 0.2 — permissão do Windows";

// Elevation.
inline constexpr std::string_view kElevationCheckFailed =
    "Não foi possível verificar a permissão do Windows para iniciar o Kivo.";
// Refusal shown when administrative permission was not granted. It says the permission is needed
// to query the VPN and control USB.
inline constexpr std::string_view kElevationNotGranted =
    "O Windows não concedeu a permissão administrativa. A versão 0.2 de bancada precisa dessa "
    "permissão para consultar a VPN e controlar o USB.";
// The current executable could not be located.
inline constexpr std::string_view kExecutableUnknown =
    "Não foi possível localizar o executável atual do Kivo.";
// The executable's folder is unavailable.
inline constexpr std::string_view kExecutableFolderUnknown =
    "A pasta do executável Kivo está indisponível.";
// Cancellation text. It says nothing started and no session was created, and asks the user to
// reopen the program and accept the permission.
inline constexpr std::string_view kElevationCancelled =
    "A permissão foi cancelada. O Kivo não iniciou e nenhuma sessão foi criada. Abra o "
    "aplicativo novamente e aceite a permissão do Windows para testar a VPN.";
// Windows did not authorise opening the program.
inline constexpr std::string_view kElevationRefused =
    "O Windows não autorizou a abertura do Kivo. A versão 0.2 de bancada precisa de permissão "
    "administrativa para VPN e USB.";

// Start-up failures written to standard error before the process ends with code 101.
inline constexpr std::string_view kCertificateFailedLine =
    "Não foi possível validar o certificado embarcado";
// This line is English, unlike its neighbours, and is written exactly as it stands.
inline constexpr std::string_view kContextThreadFailedLine =
    "unable to create thread with 8MiB stack";
// Written when the application context fails during creation.
inline constexpr std::string_view kContextFailedLine =
    "the generated application context failed during creation";
// The general start failure line.
inline constexpr std::string_view kStartFailedLine = "Não foi possível iniciar o Vimbo";

// Main window.
inline constexpr std::string_view kShowInterfaceFailed =
    "O Windows não conseguiu mostrar a interface do Kivo.";
// Title of the box offered when the web-view interface cannot start.
inline constexpr std::string_view kFailureBoxTitle = "Kivo — inicialização";
// Offers a retry, or cancelling to close the program.
inline constexpr std::string_view kFailureBoxText =
    "Não foi possível iniciar a interface WebView2. Tente novamente ou cancele para fechar o Kivo "
    "com segurança.";

// Shell commands.
inline constexpr std::string_view kWindowAdjustFailed = "Não foi possível ajustar a janela.";
// Refusal from client_window_mode when the edition is not client or the window is not "main".
inline constexpr std::string_view kClientWindowOnly = "Este ajuste pertence à janela do Cliente.";
// Returned for any mode other than "compact" or "expanded".
inline constexpr std::string_view kInvalidWindowMode = "Modo da janela inválido.";
// Returned when either size step of the client window fails.
inline constexpr std::string_view kClientWindowAdjustFailed =
    "Não foi possível ajustar a janela do Cliente.";
// Returned by open_site for a page other than its two names.
inline constexpr std::string_view kInvalidPage = "Página inválida.";
// Returned when the browser does not open the address.
inline constexpr std::string_view kSiteOpenFailed = "Não foi possível abrir o site no navegador.";
// The fallback computer name.
inline constexpr std::string_view kDefaultComputerName = "Este computador";

}  // namespace kivo::app

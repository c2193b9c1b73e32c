// The video stream's two ends: the customer's sender (paced by bit rate and round trip, skipping
// unchanged pictures, encoding within a byte budget and adapting in auto mode) with its
// acknowledgement reader, and the technician's receiver that checks, keeps and acknowledges
// every frame.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/tcp.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::string_view profile_exceeded_sentence = "Captura excedeu o perfil selecionado.";
inline constexpr std::string_view capture_geometry_sentence = "Geometria de captura inválida.";
inline constexpr std::string_view inconsistent_window_sentence =
    "Janela de transmissão remota inconsistente.";
inline constexpr std::string_view sequence_exhausted_sentence =
    "Limite de sequência remota atingido.";
inline constexpr std::string_view ack_out_of_order_sentence =
    "Confirmação remota fora de sequência.";
inline constexpr std::string_view frame_out_of_bounds_sentence =
    "O Cliente enviou um quadro fora dos limites ou da sequência.";

// A screen the display reports still is grabbed and compared again this often all the same.
inline constexpr std::chrono::seconds still_screen_regrab{3};

// Runs on the customer's session thread until the session ends; an accept failure comes back
// unchanged. A normal end finishes a session still active as "stopped"; an error finishes an
// active one as "error".
Result<void> run_video_sender(const std::shared_ptr<RemoteSession>& session,
                              Result<platform::TcpSocket> accepted);
// Reads the acknowledgements on a duplicate of the video socket while the session is active.
Result<void> read_frame_acks(RemoteSession& session, const platform::TcpSocket& socket);
// Runs on the technician's session thread: connects the video channel, starts the control
// session and receives until the session ends.
Result<void> run_video_receiver(const std::shared_ptr<RemoteSession>& session);

}  // namespace kivo::remote

// The account's fixed sentences for the page.
#pragma once

#include <string_view>

namespace kivo::account {

inline constexpr std::string_view sign_in_required = "Entre com sua conta de técnico.";
inline constexpr std::string_view session_changed = "A sessão foi alterada. Entre novamente.";
inline constexpr std::string_view session_changed_try_again =
    "A sessão foi alterada. Tente entrar novamente.";
inline constexpr std::string_view state_unusable =
    "Não foi possível confirmar a sessão neste computador.";
inline constexpr std::string_view session_expired_two_hours =
    "Por segurança, entre novamente a cada 2 horas.";
inline constexpr std::string_view session_expired_again = "Sua sessão expirou. Entre novamente.";
inline constexpr std::string_view invalid_email = "Informe um e-mail válido.";
inline constexpr std::string_view missing_password = "Informe sua senha.";
inline constexpr std::string_view sign_in_failed = "Não foi possível entrar.";
inline constexpr std::string_view session_not_saved =
    "Não foi possível guardar a sessão neste computador.";
inline constexpr std::string_view sign_in_again = "Entre novamente com sua conta de técnico.";
inline constexpr std::string_view session_changed_during_ticket =
    "Sua sessão mudou durante a autorização. Entre novamente.";
inline constexpr std::string_view too_many_tries = "Muitas tentativas. Aguarde um minuto.";
inline constexpr std::string_view computer_not_identified =
    "Não foi possível identificar este computador.";
inline constexpr std::string_view saved_password_unavailable =
    "A senha salva não está disponível. Digite sua senha.";
inline constexpr std::string_view signed_out_message = "Você saiu da sua conta.";

// The account service could not be reached.
inline constexpr std::string_view account_service_unreachable =
    "Não foi possível falar com o serviço de contas. Verifique a internet e tente novamente.";
// The account service is unavailable or answered something that cannot be used.
inline constexpr std::string_view account_service_unavailable =
    "O serviço de contas está indisponível. Tente novamente em instantes.";
// The account service refused a kept sign-in or a pairing ticket without saying why.
inline constexpr std::string_view account_refused =
    "Sua conta não tem permissão para continuar. Fale com o suporte.";
// The account service no longer knows the kept sign-in while a pairing ticket is asked for.
inline constexpr std::string_view ticket_sign_in_again =
    "Sua sessão não é mais válida. Entre novamente.";
// The account service described the technician or the sign-in's times in a way that cannot be
// kept, with its code.
inline constexpr std::string_view invalid_account_reply =
    "Não foi possível confirmar os dados da sua conta. Entre novamente.";
inline constexpr std::string_view invalid_account_reply_code = "invalid_account_reply";

}  // namespace kivo::account

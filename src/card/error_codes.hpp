#pragma once
// The whole vocabulary of error codes the bridge can answer with. No other code
// exists; every error response carries one of these.
#include <array>
#include <string_view>

namespace vornalt::code {

inline constexpr std::string_view bad_json = "bad-json";
inline constexpr std::string_view unknown_request = "unknown-request";
inline constexpr std::string_view bad_challenge = "bad-challenge";
inline constexpr std::string_view bad_request = "bad-request";
inline constexpr std::string_view origin_not_allowed = "origin-not-allowed";
inline constexpr std::string_view user_declined = "user-declined";
inline constexpr std::string_view no_confirm_dialog = "no-confirm-dialog";
inline constexpr std::string_view internal = "internal";
inline constexpr std::string_view no_middleware = "no-middleware";
inline constexpr std::string_view middleware_load = "middleware-load";
inline constexpr std::string_view middleware_init = "middleware-init";
inline constexpr std::string_view session = "session";
inline constexpr std::string_view token_not_recognized = "token-not-recognized";
inline constexpr std::string_view no_card = "no-card";
inline constexpr std::string_view cert = "cert";
inline constexpr std::string_view cert_not_found = "cert-not-found";
inline constexpr std::string_view data = "data";
inline constexpr std::string_view card_evidence_missing = "card-evidence-missing";
inline constexpr std::string_view key = "key";
inline constexpr std::string_view key_not_found = "key-not-found";
inline constexpr std::string_view sign = "sign";
inline constexpr std::string_view pin_cancelled = "pin-cancelled";
inline constexpr std::string_view pin_blocked = "pin-blocked";
inline constexpr std::string_view pin_incorrect = "pin-incorrect";
inline constexpr std::string_view pin_failed = "pin-failed";

inline constexpr std::array all = {
    bad_json,
    unknown_request,
    bad_challenge,
    bad_request,
    origin_not_allowed,
    user_declined,
    no_confirm_dialog,
    internal,
    no_middleware,
    middleware_load,
    middleware_init,
    session,
    token_not_recognized,
    no_card,
    cert,
    cert_not_found,
    data,
    card_evidence_missing,
    key,
    key_not_found,
    sign,
    pin_cancelled,
    pin_blocked,
    pin_incorrect,
    pin_failed,
};

}  // namespace vornalt::code

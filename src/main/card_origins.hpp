#pragma once
// Which pages may reach the card's requests: an operator's choice at build time
// (-DVORNALT_CARD_ORIGINS=any|service), any unless the build says service.
#include <optional>
#include <string>
#include <string_view>

#include "card/bridge_error.hpp"

namespace vornalt {

enum class CardOrigins {
    any,      // whatever page the extension forwards
    service,  // only the origins a recovery may come from
};

#if VORNALT_CARD_ORIGINS_SERVICE
inline constexpr CardOrigins BUILT_CARD_ORIGINS = CardOrigins::service;
#else
inline constexpr CardOrigins BUILT_CARD_ORIGINS = CardOrigins::any;
#endif

// Whether a request of `type` from `origin` may go on to the card, decided before any
// middleware is loaded. A recovery passes only with an origin its rule allows, in every
// build, and fails with the recovery's own "origin-not-allowed" answer otherwise. With
// `service`, readIdentity, readBundle and signChallenge pass only with such an origin
// too, and fail with "origin-not-allowed" otherwise (absent included). Every other
// type passes: status reveals nothing of the card.
Result<void> check_card_origin(std::string_view type, const std::optional<std::string>& origin,
                               CardOrigins card_origins);

}  // namespace vornalt

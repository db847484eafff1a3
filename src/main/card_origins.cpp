#include "main/card_origins.hpp"

#include "card/error_codes.hpp"
#include "recovery/origin.hpp"

namespace vornalt {

Result<void> check_card_origin(std::string_view type, const std::optional<std::string>& origin,
                               CardOrigins card_origins) {
    // The recovery checks its origin again while validating; this early check keeps a
    // foreign page from having the middleware loaded and initialised at all.
    if (type == "recoveryChallenge") return check_origin(origin.value_or(""));
    if (card_origins == CardOrigins::any) return {};
    if (type != "readIdentity" && type != "readBundle" && type != "signChallenge") return {};
    if (origin && is_service_origin(*origin)) return {};
    return fail(code::origin_not_allowed,
                "the eID card is only available on " + std::string(SERVICE_DOMAIN_NAME));
}

}  // namespace vornalt

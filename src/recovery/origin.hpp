#pragma once
// The web origins allowed to ask for a recovery: the service's domain and its subdomains.
#include <optional>
#include <string>
#include <string_view>

#include "card/bridge_error.hpp"

namespace vornalt {

inline constexpr std::string_view SERVICE_DOMAIN_NAME = SERVICE_DOMAIN;  // fixed at build time
inline constexpr std::string_view SELF_TEST_SIGN_ORIGIN = "https://selftest." SERVICE_DOMAIN;
inline constexpr std::string_view SELF_TEST_RECOVERY_ORIGIN = "https://recovery." SERVICE_DOMAIN;

// "https://", a host of lowercase letters, digits, '-' and '.', no empty label,
// equal to or under the service domain, and optionally ':' and 1 to 5 digits.
bool is_service_origin(std::string_view origin);

// is_service_origin, as the recovery's failure "recovery is only available on " + domain.
Result<void> check_origin(std::string_view origin);

}  // namespace vornalt

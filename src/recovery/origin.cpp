#include "recovery/origin.hpp"

#include <algorithm>

#include "card/error_codes.hpp"

namespace vornalt {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_host_byte(char c) {
    return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-' || c == '.';
}

}  // namespace

bool is_service_origin(std::string_view origin) {
    constexpr std::string_view scheme = "https://";
    if (!origin.starts_with(scheme)) return false;
    std::string_view host = origin.substr(scheme.size());
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, is_ascii_digit))
            return false;
        host = host.substr(0, colon);
    }
    if (host.empty() || !std::ranges::all_of(host, is_host_byte)) return false;
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
        return false;
    }
    if (host == SERVICE_DOMAIN_NAME) return true;
    return host.size() > SERVICE_DOMAIN_NAME.size() && host.ends_with(SERVICE_DOMAIN_NAME) &&
           host[host.size() - SERVICE_DOMAIN_NAME.size() - 1] == '.';
}

Result<void> check_origin(std::string_view origin) {
    if (is_service_origin(origin)) return {};
    return fail(code::origin_not_allowed,
                "recovery is only available on " + std::string(SERVICE_DOMAIN_NAME));
}

}  // namespace vornalt

#include "card/error_codes.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "platform/environment.hpp"
#include "platform/middleware_locations.hpp"

namespace vornalt {

std::vector<std::string> middleware_candidates() {
    return platform::middleware_install_paths();
}

std::vector<MiddlewareCandidate> middleware_search_order() {
    std::vector<MiddlewareCandidate> candidates;
    // An unusable override (unset, not text, empty) is passed over silently.
    if (auto override_path = platform::get_env("VORNALT_BEID_LIB");
        override_path && !override_path->empty()) {
        const bool exists = platform::path_exists(*override_path);
        candidates.push_back({std::move(*override_path), true, exists});
    }
    for (std::string& path : middleware_candidates()) {
        const bool exists = platform::path_exists(path);
        candidates.push_back({std::move(path), false, exists});
    }
    return candidates;
}

Result<std::string> locate_middleware() {
    for (MiddlewareCandidate& candidate : middleware_search_order()) {
        if (candidate.exists) return std::move(candidate.path);
    }
    return fail(
        code::no_middleware,
        "the Belgian eID middleware (beidpkcs11) was not found \xE2\x80\x94 install the eID "
        "software, or set VORNALT_BEID_LIB");
}

}  // namespace vornalt

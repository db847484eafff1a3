#include "card/error_codes.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "platform/environment.hpp"

namespace vornalt {

Result<std::string> locate_middleware() {
    // An unusable override (unset, not text, empty, nothing there) is passed over silently.
    if (auto override_path = platform::get_env("VORNALT_BEID_LIB");
        override_path && !override_path->empty() && platform::path_exists(*override_path)) {
        return *override_path;
    }
    for (const std::string& candidate : platform::middleware_candidate_paths()) {
        if (platform::path_exists(candidate)) return candidate;
    }
    return fail(
        code::no_middleware,
        "the Belgian eID middleware (beidpkcs11) was not found \xE2\x80\x94 install the eID "
        "software, or set VORNALT_BEID_LIB");
}

}  // namespace vornalt

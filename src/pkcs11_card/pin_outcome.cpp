#include "pkcs11_card/pin_outcome.hpp"

#include <string>

#include "card/error_codes.hpp"
#include "pkcs11_card/utf8_text.hpp"

namespace vornalt {

std::string_view classify_pin_failure(std::string_view text) {
    const std::string lowered = lowercase_ascii(text);
    const auto has = [&lowered](std::string_view word) {
        return lowered.find(word) != std::string::npos;
    };
    if (has("cancel")) return code::pin_cancelled;
    if (has("locked") || has("blocked")) return code::pin_blocked;
    if (has("incorrect") || has("pin_incorrect") || has("wrong")) return code::pin_incorrect;
    return code::pin_failed;
}

}  // namespace vornalt

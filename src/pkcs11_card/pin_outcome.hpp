#pragma once
// Which PIN outcome a failed login's text stands for.
#include <string_view>

namespace vornalt {

// "pin-cancelled", "pin-blocked", "pin-incorrect" or "pin-failed", by the words in
// the whole text, ASCII letters compared without case.
std::string_view classify_pin_failure(std::string_view text);

}  // namespace vornalt

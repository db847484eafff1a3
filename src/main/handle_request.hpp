#pragma once
#include <string_view>

#include "main/response.hpp"

namespace vornalt {

// Turns one frame's payload into exactly one response; never fails. The card
// backend is built for this request alone and released before returning.
Response handle_request(std::string_view payload, bool use_mock);

}  // namespace vornalt

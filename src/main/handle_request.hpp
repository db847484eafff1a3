#pragma once
#include <string_view>

#include "main/card_origins.hpp"
#include "main/response.hpp"

namespace vornalt {

// Turns one frame's payload into exactly one response; never fails. The card
// backend is built for this request alone and released before returning.
// `card_origins` is the build's choice unless a test picks one.
Response handle_request(std::string_view payload, bool use_mock,
                        CardOrigins card_origins = BUILT_CARD_ORIGINS);

}  // namespace vornalt

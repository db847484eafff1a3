#pragma once
// The middleware's view of the readers: slot lists and slot descriptions.
#include <optional>
#include <string>
#include <vector>

#include "pkcs11_card/middleware_context.hpp"

namespace vornalt {

// C_GetSlotList twice (count, then the IDs), refetching while the list grows.
// `with_token` picks only the slots that hold a card.
Pkcs11Result<std::vector<CK_SLOT_ID>> enumerate_slots(const MiddlewareContext& context,
                                                      bool with_token);

// The reader's name from C_GetSlotInfo, white space trimmed (possibly empty).
Pkcs11Result<std::string> slot_description(const MiddlewareContext& context, CK_SLOT_ID slot);

}  // namespace vornalt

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

// The slots of the full list whose own C_GetSlotInfo says a token is present. Some
// middleware (OpenSC) leaves a card it does not recognise out of the token-present
// list until C_GetSlotInfo has been asked about its slot; that card is still in the
// reader. A failing enumeration or slot is left out.
std::vector<CK_SLOT_ID> slots_reporting_token(const MiddlewareContext& context);

// The slots that hold a card: the token-present list, or, when that is empty, the
// slots reporting a token as above. Fails only when the token-present list cannot be
// had. Opening a session follows the same rule, so status and the card requests
// agree on whether a card is in.
Pkcs11Result<std::vector<CK_SLOT_ID>> slots_with_card(const MiddlewareContext& context);

// C_GetTokenInfo: succeeds when the middleware can describe the slot's token.
Pkcs11Status check_token_info(const MiddlewareContext& context, CK_SLOT_ID slot);

// The reader's name from C_GetSlotInfo, white space trimmed (possibly empty).
Pkcs11Result<std::string> slot_description(const MiddlewareContext& context, CK_SLOT_ID slot);

}  // namespace vornalt

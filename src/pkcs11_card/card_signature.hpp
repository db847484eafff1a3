#pragma once
// One signature computed by the card: C_SignInit, then C_Sign for the length and
// C_Sign again for the bytes.
#include <span>

#include "card/card.hpp"
#include "pkcs11_card/card_session.hpp"

namespace vornalt {

// The error names the call that failed (SignInit or Sign). A length above what any
// card key produces, an empty signature and one longer than the length first reported
// fail as C_Sign's general error.
Pkcs11Result<Bytes> sign_on_card(const CardSession& session, CK_OBJECT_HANDLE key,
                                 CK_MECHANISM_TYPE mechanism, std::span<const std::uint8_t> data);

}  // namespace vornalt

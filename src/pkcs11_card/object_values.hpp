#pragma once
// Reading an attribute of one object: its length first, then its bytes.
#include <optional>

#include "card/card.hpp"
#include "pkcs11_card/card_session.hpp"

namespace vornalt {

// The attribute's bytes, or nothing when it is absent, sensitive, unreadable or
// reported at an impossible length. Empty values come back empty, not as nothing.
std::optional<Bytes> read_attribute(const CardSession& session, CK_OBJECT_HANDLE object,
                                    CK_ATTRIBUTE_TYPE type);

// The object's CKA_VALUE; every failure reads as nothing.
std::optional<Bytes> read_object_value(const CardSession& session, CK_OBJECT_HANDLE object);

}  // namespace vornalt

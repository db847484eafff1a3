#pragma once
// Searching the card's objects by template.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs11_card/card_session.hpp"

namespace vornalt {

// Every object matching the template, in the middleware's order.
Pkcs11Result<std::vector<CK_OBJECT_HANDLE>> find_objects(const CardSession& session,
                                                         std::span<CK_ATTRIBUTE> search_template);

// The first object of the class with exactly this label, or nothing. A failed
// search reads "find_objects: " + the Cryptoki error; the caller picks the code.
std::expected<std::optional<CK_OBJECT_HANDLE>, std::string> find_first_object(
    const CardSession& session, CK_OBJECT_CLASS object_class, std::string_view label);

}  // namespace vornalt

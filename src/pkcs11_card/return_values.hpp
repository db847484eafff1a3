#pragma once
// The sentence the PKCS#11 standard gives for each return value.
#include <string_view>

#include "pkcs11_card/cryptoki.hpp"

namespace vornalt {

// The description of a return value. Values the standard does not list (among them
// everything above CKR_VENDOR_DEFINED) read as CKR_GENERAL_ERROR does.
std::string_view describe_return_value(CK_RV value);

}  // namespace vornalt

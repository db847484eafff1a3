#pragma once
#include <string_view>

namespace vornalt {
// The project's copy of the PKCS#11 v2.40 return values, embedded at build time:
// a header line, then "0xVALUE<TAB>NAME<TAB>description" lines.
extern const std::string_view PKCS11_RETURN_VALUES_TSV;
}  // namespace vornalt

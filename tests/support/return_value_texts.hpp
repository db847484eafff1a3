#pragma once
// Expected error texts, built from the project's data file of PKCS#11 return values
// rather than retyped in each test.
#include <string>
#include <string_view>

namespace vornalt::test {

// The description the data file gives for a return value's name, e.g. "CKR_PIN_LOCKED".
std::string description_of(std::string_view name);

// The text of a failed call: "Function::" + function + ": PKCS11 error: " + description.
std::string call_failed_text(std::string_view function, std::string_view return_value_name);

}  // namespace vornalt::test

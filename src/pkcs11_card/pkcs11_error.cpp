#include "pkcs11_card/pkcs11_error.hpp"

#include "pkcs11_card/return_values.hpp"

namespace vornalt {

Pkcs11Error Pkcs11Error::call_failed(std::string_view function, CK_RV return_value) {
    return Pkcs11Error(CallFailed{std::string(function), return_value});
}

Pkcs11Error Pkcs11Error::library_not_loaded(std::string loader_text) {
    return Pkcs11Error(LibraryNotLoaded{std::move(loader_text)});
}

Pkcs11Error Pkcs11Error::function_missing() {
    return Pkcs11Error(FunctionMissing{});
}

std::string Pkcs11Error::text() const {
    if (const auto* failed = std::get_if<CallFailed>(&kind_)) {
        return "Function::" + failed->function +
               ": PKCS11 error: " + std::string(describe_return_value(failed->return_value));
    }
    if (const auto* not_loaded = std::get_if<LibraryNotLoaded>(&kind_)) {
        return "libloading error (" + not_loaded->loader_text + ")";
    }
    return "Calling a NULL function pointer";
}

std::optional<CK_RV> Pkcs11Error::return_value() const {
    if (const auto* failed = std::get_if<CallFailed>(&kind_)) return failed->return_value;
    return std::nullopt;
}

}  // namespace vornalt

#pragma once
// The failure of one step of the Cryptoki layer, and the text it turns into.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pkcs11_card/cryptoki.hpp"

namespace vornalt {

class Pkcs11Error {
public:
    // `function` is the Cryptoki name without its "C_" prefix, e.g. "OpenSession".
    static Pkcs11Error call_failed(std::string_view function, CK_RV return_value);
    static Pkcs11Error library_not_loaded(std::string loader_text);
    static Pkcs11Error function_missing();

    // "Function::OpenSession: PKCS11 error: ...", "libloading error (...)" or
    // "Calling a NULL function pointer".
    std::string text() const;

    // The return value of a failed call; nothing for the other two kinds.
    std::optional<CK_RV> return_value() const;

private:
    struct CallFailed {
        std::string function;
        CK_RV return_value;
    };
    struct LibraryNotLoaded {
        std::string loader_text;
    };
    struct FunctionMissing {};
    using Kind = std::variant<CallFailed, LibraryNotLoaded, FunctionMissing>;

    explicit Pkcs11Error(Kind kind) : kind_(std::move(kind)) {}
    Kind kind_;
};

template <class T>
using Pkcs11Result = std::expected<T, Pkcs11Error>;

}  // namespace vornalt

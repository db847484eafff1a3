#pragma once
// The loaded and initialised middleware, shared by the card and its open sessions.
// When the last holder lets go, Cryptoki is finalised and the library unloaded.
#include <memory>
#include <string>
#include <utility>

#include "card/bridge_error.hpp"
#include "pkcs11_card/cryptoki.hpp"
#include "pkcs11_card/pkcs11_error.hpp"
#include "platform/dynamic_library.hpp"

namespace vornalt {

using Pkcs11Status = Pkcs11Result<void>;

// The step of loading at which the middleware failed.
enum class LoadStage { library, function_list, initialize };

struct LoadFailure {
    LoadStage stage;
    BridgeError error;  // "middleware-load" for the first two stages, else "middleware-init"
};

class MiddlewareContext {
public:
    // Loads the library at `path`, copies its function list and calls C_Initialize.
    // Fails with "middleware-load" or "middleware-init"; a context whose
    // C_Initialize failed is finalised and unloaded before this returns.
    static Result<std::shared_ptr<const MiddlewareContext>> load(const std::string& path);
    // The same, telling also at which step a failure came.
    static std::expected<std::shared_ptr<const MiddlewareContext>, LoadFailure> load_in_stages(
        const std::string& path);

    MiddlewareContext(const MiddlewareContext&) = delete;
    MiddlewareContext& operator=(const MiddlewareContext&) = delete;
    ~MiddlewareContext();

    // Calls one entry of the function list. `name` is the function's name without
    // "C_", for the error text. A null entry is never called.
    template <class Function, class... Args>
    Pkcs11Status call(std::string_view name, Function CK_FUNCTION_LIST::*entry,
                      Args... args) const {
        const Function function = functions_.*entry;
        if (function == nullptr) return std::unexpected(Pkcs11Error::function_missing());
        const CK_RV return_value = function(args...);
        if (return_value != CKR_OK) {
            return std::unexpected(Pkcs11Error::call_failed(name, return_value));
        }
        return {};
    }

private:
    MiddlewareContext(platform::DynamicLibrary library, const CK_FUNCTION_LIST& functions)
        : library_(std::move(library)), functions_(functions) {}

    platform::DynamicLibrary library_;  // destroyed after the destructor has finalised
    CK_FUNCTION_LIST functions_;        // our own copy, as the library handed it out
};

}  // namespace vornalt

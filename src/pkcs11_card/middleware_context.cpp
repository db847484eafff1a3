#include "pkcs11_card/middleware_context.hpp"

#include "card/error_codes.hpp"

namespace vornalt {

namespace {

// The function list of a loaded library, obtained through its only required export.
Pkcs11Result<CK_FUNCTION_LIST> obtain_function_list(const platform::DynamicLibrary& library) {
    const auto get_function_list =
        reinterpret_cast<CK_C_GetFunctionList>(library.symbol("C_GetFunctionList"));
    if (get_function_list == nullptr) return std::unexpected(Pkcs11Error::function_missing());
    CK_FUNCTION_LIST_PTR list = nullptr;
    const CK_RV return_value = get_function_list(&list);
    if (return_value != CKR_OK) {
        return std::unexpected(Pkcs11Error::call_failed("GetFunctionList", return_value));
    }
    // A library that claims success without a list is as broken as one that fails.
    if (list == nullptr) {
        return std::unexpected(Pkcs11Error::call_failed("GetFunctionList", CKR_GENERAL_ERROR));
    }
    return *list;
}

}  // namespace

Result<std::shared_ptr<const MiddlewareContext>> MiddlewareContext::load(const std::string& path) {
    auto context = load_in_stages(path);
    if (!context) return std::unexpected(std::move(context.error().error));
    return std::move(*context);
}

std::expected<std::shared_ptr<const MiddlewareContext>, LoadFailure>
MiddlewareContext::load_in_stages(const std::string& path) {
    const auto failure = [](LoadStage stage, std::string_view code, std::string message) {
        return std::unexpected(LoadFailure{stage, BridgeError{code, std::move(message)}});
    };
    auto library = platform::DynamicLibrary::open(path);
    if (!library) {
        return failure(LoadStage::library, code::middleware_load,
                       "failed to load " + path + ": " +
                           Pkcs11Error::library_not_loaded(library.error()).text());
    }
    auto functions = obtain_function_list(*library);
    if (!functions) {
        return failure(LoadStage::function_list, code::middleware_load,
                       "failed to load " + path + ": " + functions.error().text());
    }
    std::shared_ptr<const MiddlewareContext> context(
        new MiddlewareContext(std::move(*library), *functions));

    CK_C_INITIALIZE_ARGS arguments{};
    arguments.CreateMutex = nullptr;
    arguments.DestroyMutex = nullptr;
    arguments.LockMutex = nullptr;
    arguments.UnlockMutex = nullptr;
    arguments.flags = CKF_OS_LOCKING_OK;
    arguments.pReserved = nullptr;
    // A failure leaves `context` to be dropped here, which finalises and unloads.
    if (auto initialised = context->call("Initialize", &CK_FUNCTION_LIST::C_Initialize,
                                         static_cast<CK_VOID_PTR>(&arguments));
        !initialised) {
        return failure(LoadStage::initialize, code::middleware_init,
                       "PKCS#11 C_Initialize failed: " + initialised.error().text());
    }
    return context;
}

MiddlewareContext::~MiddlewareContext() {
    // The result is of no use: the library goes away right after.
    if (functions_.C_Finalize != nullptr) functions_.C_Finalize(nullptr);
}

}  // namespace vornalt

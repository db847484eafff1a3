// libcrypto loaded from the system on first use: the program does not link it, so the
// dynamic loader neither maps nor relocates it for the requests that never call it.
#include "crypto/libcrypto.hpp"

#include <utility>

#include "platform/dynamic_library.hpp"
#include "platform/environment.hpp"
#include "platform/library_folders.hpp"

#ifndef VORNALT_LIBCRYPTO_FILE
#error "VORNALT_LIBCRYPTO_FILE names the shared libcrypto to load"
#endif

namespace vornalt::crypto {

namespace {

constexpr const char* LIBRARY = VORNALT_LIBCRYPTO_FILE;

struct Loaded {
    // Kept for the life of the process; libcrypto pins itself, so closing it at exit
    // unloads nothing.
    platform::DynamicLibrary library;
    Libcrypto functions;
};

template <class Function>
bool resolve(const platform::DynamicLibrary& library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(library.symbol(name));
    return entry != nullptr;
}

// By its name, as the dynamic loader finds it, when no copy is in the process yet: the
// requests that need it load it before their middleware. A middleware that could not
// be unloaded after an earlier request may have left a copy of its own behind (through
// its RUNPATH), which the name alone would give back: then the file in the system's
// library folders, as a copy of our own.
std::expected<platform::DynamicLibrary, std::string> open_systems() {
    if (platform::DynamicLibrary::is_loaded(LIBRARY)) {
        for (const std::string& folder : platform::library_folders().libraries) {
            const std::string path = platform::path_in(folder, LIBRARY);
            if (platform::path_exists(path)) return platform::DynamicLibrary::open(path);
        }
    }
    return platform::DynamicLibrary::open_system(LIBRARY);
}

std::expected<Loaded, std::string> load() {
    auto library = open_systems();
    if (!library) {
        return std::unexpected(std::string("cannot load ") + LIBRARY + ": " + library.error());
    }
    Libcrypto functions;
#define VORNALT_LIBCRYPTO_RESOLVE(name)                                           \
    if (!resolve(*library, #name, functions.name)) {                              \
        return std::unexpected(std::string(LIBRARY) + " has no function " #name); \
    }
    VORNALT_LIBCRYPTO_FUNCTIONS(VORNALT_LIBCRYPTO_RESOLVE)
#undef VORNALT_LIBCRYPTO_RESOLVE
    return Loaded{std::move(*library), functions};
}

const std::expected<Loaded, std::string>& loaded() {
    static const std::expected<Loaded, std::string> once = load();
    return once;
}

}  // namespace

std::expected<const Libcrypto*, std::string> libcrypto() {
    const auto& library = loaded();
    if (!library) return std::unexpected(library.error());
    return &library->functions;
}

std::string libcrypto_origin() {
    const auto& library = loaded();
    if (!library) return LIBRARY;
    return library->library.file().value_or(LIBRARY);
}

}  // namespace vornalt::crypto

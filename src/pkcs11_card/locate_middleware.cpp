#include "card/error_codes.hpp"
#include "pkcs11_card/pkcs11_card.hpp"
#include "platform/environment.hpp"
#include "platform/library_folders.hpp"

namespace vornalt {

namespace {

// The middleware's library by name and interface version (libbeidpkcs11.so.0 on Linux,
// beidpkcs11.dll on Windows), and the folder of its own that its Windows installer
// makes under Program Files.
constexpr std::string_view MIDDLEWARE_LIBRARY = "beidpkcs11";
constexpr std::string_view MIDDLEWARE_INTERFACE_VERSION = "0";
constexpr std::string_view MIDDLEWARE_INSTALL_FOLDER = "Belgium Identity Card";

}  // namespace

std::vector<std::string> middleware_candidates() {
    const std::string file =
        platform::shared_library_file(MIDDLEWARE_LIBRARY, MIDDLEWARE_INTERFACE_VERSION);
    const platform::LibraryFolders folders = platform::library_folders();
    std::vector<std::string> paths;
    paths.reserve(folders.libraries.size() + folders.programs.size());
    for (const std::string& folder : folders.libraries) {
        paths.push_back(platform::path_in(folder, file));
    }
    for (const std::string& folder : folders.programs) {
        paths.push_back(
            platform::path_in(platform::path_in(folder, MIDDLEWARE_INSTALL_FOLDER), file));
    }
    return paths;
}

std::vector<MiddlewareCandidate> middleware_search_order() {
    std::vector<MiddlewareCandidate> candidates;
    // An unusable override (unset, not text, empty) is passed over silently.
    if (auto override_path = platform::get_env("VORNALT_BEID_LIB");
        override_path && !override_path->empty()) {
        const bool exists = platform::path_exists(*override_path);
        candidates.push_back({std::move(*override_path), true, exists});
    }
    for (std::string& path : middleware_candidates()) {
        const bool exists = platform::path_exists(path);
        candidates.push_back({std::move(path), false, exists});
    }
    return candidates;
}

Result<std::string> locate_middleware() {
    for (MiddlewareCandidate& candidate : middleware_search_order()) {
        if (candidate.exists) return std::move(candidate.path);
    }
    return fail(
        code::no_middleware,
        "the Belgian eID middleware (beidpkcs11) was not found \xE2\x80\x94 install the eID "
        "software, or set VORNALT_BEID_LIB");
}

}  // namespace vornalt

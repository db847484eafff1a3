#include "platform/middleware_locations.hpp"

#include <windows.h>
// After windows.h, whose macros it uses.
#include <knownfolders.h>

#include <algorithm>

#include "platform/windows/system_folders.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

std::vector<std::string> middleware_install_paths() {
    std::vector<std::wstring> wide;
    if (const auto system = system_folder()) wide.push_back(*system + L"\\beidpkcs11.dll");
    // On a 32-bit Windows both known folders are the same one: it is looked at once.
    for (REFKNOWNFOLDERID folder : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        if (const auto programs = known_folder(folder)) {
            std::wstring path = *programs + L"\\Belgium Identity Card\\beidpkcs11.dll";
            if (std::ranges::find(wide, path) == wide.end()) wide.push_back(std::move(path));
        }
    }
    std::vector<std::string> paths;
    for (const auto& path : wide) {
        if (auto utf8 = to_utf8(path)) paths.push_back(std::move(*utf8));
    }
    return paths;
}

}  // namespace vornalt::platform

#include "platform/library_folders.hpp"

#include <windows.h>
// After windows.h, whose macros it uses.
#include <knownfolders.h>

#include <algorithm>

#include "platform/windows/system_folders.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

LibraryFolders library_folders() {
    LibraryFolders folders;
    if (const auto system = system_folder()) {
        if (auto utf8 = to_utf8(*system)) folders.libraries.push_back(std::move(*utf8));
    }
    // On a 32-bit Windows both known folders are the same one: it is looked at once.
    std::vector<std::wstring> programs;
    for (REFKNOWNFOLDERID folder : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        const auto path = known_folder(folder);
        if (!path || std::ranges::find(programs, *path) != programs.end()) continue;
        programs.push_back(*path);
        if (auto utf8 = to_utf8(*path)) folders.programs.push_back(std::move(*utf8));
    }
    return folders;
}

std::string shared_library_file(std::string_view name, std::string_view /*version*/) {
    return std::string(name) + ".dll";
}

std::string path_in(std::string_view folder, std::string_view name) {
    return std::string(folder) + "\\" + std::string(name);
}

}  // namespace vornalt::platform

#include "platform/library_folders.hpp"

#include "platform/environment.hpp"

namespace vornalt::platform {

LibraryFolders library_folders() {
    LibraryFolders folders;
    if (auto multiarch = multiarch_library_directory()) {
        folders.libraries.push_back(std::move(*multiarch));
    }
    folders.libraries.insert(folders.libraries.end(), {"/usr/lib64", "/usr/lib", "/usr/local/lib"});
    return folders;
}

std::string shared_library_file(std::string_view name, std::string_view version) {
    return "lib" + std::string(name) + ".so." + std::string(version);
}

std::string path_in(std::string_view folder, std::string_view name) {
    return std::string(folder) + "/" + std::string(name);
}

}  // namespace vornalt::platform

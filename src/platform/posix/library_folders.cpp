#include "platform/middleware_locations.hpp"

#include "platform/environment.hpp"

namespace vornalt::platform {

std::vector<std::string> middleware_install_paths() {
    std::vector<std::string> paths;
    if (const auto multiarch = multiarch_library_directory()) {
        paths.push_back(*multiarch + "/libbeidpkcs11.so.0");
    }
    for (const char* directory : {"/usr/lib64", "/usr/lib", "/usr/local/lib"}) {
        paths.push_back(std::string(directory) + "/libbeidpkcs11.so.0");
    }
    return paths;
}

}  // namespace vornalt::platform

#include "platform/program_search.hpp"

#include <string_view>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace vornalt::platform {

// The search posix_spawnp makes: each folder of PATH in turn (an empty entry is the
// current folder), or the C library's default folders when PATH is unset.
std::optional<std::string> find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return name;
        return std::nullopt;
    }
    const std::string search = get_env("PATH").value_or("/bin:/usr/bin");
    std::string_view rest(search);
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        const std::string candidate =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace vornalt::platform

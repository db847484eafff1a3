#include "platform/posix/program_search.hpp"

#include <string_view>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace vornalt::platform {

// Each absolute folder of PATH in turn, or /bin and /usr/bin when PATH is unset. An
// empty entry, "." or any other relative one would mean the working directory, where
// anyone who can leave a file would choose the program: those are skipped.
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
        if (folder.starts_with('/')) {
            const std::string candidate = std::string(folder) + "/" + name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace vornalt::platform

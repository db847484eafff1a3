#include "platform/process_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

namespace vornalt::platform {

std::optional<std::string> executable_path() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        // A full buffer may mean a cut path: ask again with more room.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        if (buffer.size() >= 65536) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::string system_description() {
    struct utsname names;
    if (::uname(&names) != 0) return "unknown system";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

}  // namespace vornalt::platform

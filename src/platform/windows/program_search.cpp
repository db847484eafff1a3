#include "platform/program_search.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

// SearchPathW looks where CreateProcessW does for a name without a folder: the
// program's own folder, the system folders, the current folder and PATH.
std::optional<std::string> find_program(const std::string& name) {
    const auto wide_name = to_wide(name);
    if (!wide_name) return std::nullopt;
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::SearchPathW(nullptr, wide_name->c_str(), nullptr,
                                           static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (length == 0) return std::nullopt;
        if (length < found.size()) {
            found.resize(length);
            return to_utf8(found);
        }
        found.resize(length);  // the size needed, terminator included
    }
}

}  // namespace vornalt::platform

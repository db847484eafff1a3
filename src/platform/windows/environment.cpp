#include "platform/environment.hpp"

#include <windows.h>

#include "platform/windows/owners.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

std::optional<std::string> get_env(const char* name) {
    const auto wide_name = to_wide(name);
    if (!wide_name) return std::nullopt;
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty value returns 0 like a failure; only the error code tells them apart.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
            return std::string();
        }
        // Too small: length is the size needed, terminator included. The value may
        // have grown between calls, so ask again.
        if (length >= value.size()) {
            value.resize(length);
            continue;
        }
        value.resize(length);
        return to_utf8(value);
    }
}

// Opening the entry itself (directories need backup semantics) follows links,
// as reading its metadata should; no access right is asked for.
bool path_exists(const std::string& utf8_path) {
    const auto wide_path = to_wide(utf8_path);
    if (!wide_path || wide_path->empty()) return false;
    const UniqueHandle entry(
        ::CreateFileW(wide_path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) {
        // Held open without sharing by someone else: it is there all the same.
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    BY_HANDLE_FILE_INFORMATION information;
    return ::GetFileInformationByHandle(entry.get(), &information) != 0;
}

std::optional<std::string> multiarch_library_directory() {
    return std::nullopt;
}

}  // namespace vornalt::platform

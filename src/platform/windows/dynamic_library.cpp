#include "platform/dynamic_library.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& utf8_path) {
    const auto wide = to_wide(utf8_path);
    if (!wide) return std::unexpected(std::string("LoadLibraryExW failed"));
    // No "cannot load" message box may appear on the user's desktop.
    DWORD previous_mode = 0;
    const BOOL mode_set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
    HMODULE module = ::LoadLibraryExW(wide->c_str(), nullptr, 0);
    if (mode_set) ::SetThreadErrorMode(previous_mode, nullptr);
    if (module == nullptr) return std::unexpected(std::string("LoadLibraryExW failed"));
    return DynamicLibrary(static_cast<void*>(module));
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace vornalt::platform

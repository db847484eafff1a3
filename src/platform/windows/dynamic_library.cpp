#include "platform/dynamic_library.hpp"

#include <windows.h>

#include <optional>
#include <utility>

#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

namespace {

// The absolute form of a path, resolved against the working directory as the existence
// test resolved it: LoadLibraryExW searches its folders for a bare or relative name.
std::optional<std::wstring> absolute_path(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::nullopt;
    std::wstring absolute(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), needed, absolute.data(), nullptr);
    if (written == 0 || written >= needed) return std::nullopt;
    absolute.resize(written);
    return absolute;
}

// LoadLibraryExW with no "cannot load" message box on the user's desktop.
HMODULE load_quietly(const std::wstring& path, DWORD flags) {
    DWORD previous_mode = 0;
    const BOOL mode_set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, flags);
    if (mode_set) ::SetThreadErrorMode(previous_mode, nullptr);
    return module;
}

}  // namespace

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& utf8_path) {
    const auto wide = to_wide(utf8_path);
    if (!wide) return std::unexpected(std::string("LoadLibraryExW failed"));
    const auto absolute = absolute_path(*wide);
    if (!absolute) return std::unexpected(std::string("LoadLibraryExW failed"));
    // The library's own dependencies are looked for in its own folder first, not beside the
    // bridge: a middleware's companion DLLs load, and a DLL planted beside the bridge does not.
    HMODULE module = load_quietly(*absolute, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return std::unexpected(std::string("LoadLibraryExW failed"));
    return DynamicLibrary(static_cast<void*>(module));
}

std::expected<DynamicLibrary, std::string> DynamicLibrary::open_system(
    const std::string& file_name) {
    const auto wide = to_wide(file_name);
    if (!wide) return std::unexpected(std::string("LoadLibraryExW failed"));
    // The system's own libraries live in System32; nothing beside the bridge is taken.
    HMODULE module = load_quietly(*wide, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return std::unexpected(std::string("LoadLibraryExW failed"));
    return DynamicLibrary(static_cast<void*>(module));
}

bool DynamicLibrary::is_loaded(const std::string& file_name) {
    const auto wide = to_wide(file_name);
    return wide && ::GetModuleHandleW(wide->c_str()) != nullptr;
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

std::optional<std::string> DynamicLibrary::file() const {
    if (handle_ == nullptr) return std::nullopt;
    // A path cut short fills the buffer; Windows paths stop at 32767 characters.
    for (std::size_t size = MAX_PATH; size <= 65536; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD written = ::GetModuleFileNameW(static_cast<HMODULE>(handle_), path.data(),
                                                   static_cast<DWORD>(path.size()));
        if (written == 0) return std::nullopt;
        if (written < path.size()) {
            path.resize(written);
            return to_utf8_lossy(path);
        }
    }
    return std::nullopt;
}

}  // namespace vornalt::platform

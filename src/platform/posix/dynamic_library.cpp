#include "platform/dynamic_library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <utility>

namespace vornalt::platform {

namespace {

// The program carries its own C++ runtime. A middleware written in C++ needs the
// shared one, and when both arrive in one dlopen, the runtime's symbol bindings can
// resolve into the middleware; the runtime is never unloaded, so the middleware would
// stay mapped after it is closed. Loaded alone first, and kept for the life of the
// process as a program linked against it would keep it, the runtime binds only to
// itself, and every middleware is unloaded when closed. Without it: nothing to do.
void load_shared_cxx_runtime_alone() {
    [[maybe_unused]] static void* const runtime = ::dlopen("libstdc++.so.6", RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& utf8_path) {
    load_shared_cxx_runtime_alone();
    // dlopen searches the library path for a name without a slash; "./" makes it the file in
    // the working directory, the one whose existence the caller tested.
    const std::string path =
        utf8_path.find('/') == std::string::npos ? "./" + utf8_path : utf8_path;
    dlerror();  // forget any earlier failure so the text below is this call's
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(std::string(reason != nullptr ? reason : "dlopen failed"));
    }
    return DynamicLibrary(handle);
}

std::expected<DynamicLibrary, std::string> DynamicLibrary::open_system(
    const std::string& file_name) {
    // A C library needs no shared C++ runtime loaded first; the name without a slash
    // makes dlopen search as the loader searches for a program's own libraries.
    dlerror();
    void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(std::string(reason != nullptr ? reason : "dlopen failed"));
    }
    return DynamicLibrary(handle);
}

bool DynamicLibrary::is_loaded(const std::string& file_name) {
    void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return ::dlsym(handle_, name);
}

std::optional<std::string> DynamicLibrary::file() const {
    const link_map* map = nullptr;
    if (handle_ == nullptr || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr || *map->l_name == '\0') {
        return std::nullopt;
    }
    return std::string(map->l_name);
}

}  // namespace vornalt::platform

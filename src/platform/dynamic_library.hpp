#pragma once
// A loaded shared library, unloaded when its owner goes.
#include <expected>
#include <string>

namespace vornalt::platform {

class DynamicLibrary {
public:
    // The error is the loader's own text (dlerror(), or "LoadLibraryExW failed").
    static std::expected<DynamicLibrary, std::string> open(const std::string& utf8_path);

    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // The exported symbol's address, or nullptr.
    void* symbol(const char* name) const;

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace vornalt::platform

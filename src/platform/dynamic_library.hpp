#pragma once
// A loaded shared library, unloaded when its owner goes.
#include <expected>
#include <optional>
#include <string>

namespace vornalt::platform {

class DynamicLibrary {
public:
    // The error is the loader's own text (dlerror(), or "LoadLibraryExW failed").
    static std::expected<DynamicLibrary, std::string> open(const std::string& utf8_path);
    // A library the system provides, by its file name alone, looked for where the
    // system looks for the libraries a program is linked against.
    static std::expected<DynamicLibrary, std::string> open_system(const std::string& file_name);
    // Whether a library known by this file name is in the process already, whoever
    // loaded it; it is neither loaded nor kept by asking.
    static bool is_loaded(const std::string& file_name);

    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // The exported symbol's address, or nullptr.
    void* symbol(const char* name) const;

    // The file the library was loaded from, or nothing when the system does not say.
    std::optional<std::string> file() const;

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace vornalt::platform

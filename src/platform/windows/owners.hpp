#pragma once
// Owners for the system's handles and buffers, so every return path releases them.
#include <windows.h>

#include <memory>
#include <utility>

namespace vornalt::platform {

// A kernel object handle, closed with CloseHandle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { close(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    void close() {
        if (valid()) ::CloseHandle(handle_);
    }
    HANDLE handle_ = nullptr;
};

// A buffer the system allocated for us with LocalAlloc (FormatMessageW,
// CommandLineToArgvW).
struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(static_cast<HLOCAL>(memory)); }
};
template <typename T>
using LocalBuffer = std::unique_ptr<T, LocalFreeDeleter>;

// The process's environment block from GetEnvironmentStringsW.
struct EnvironmentStringsDeleter {
    void operator()(wchar_t* block) const { ::FreeEnvironmentStringsW(block); }
};
using EnvironmentStrings = std::unique_ptr<wchar_t, EnvironmentStringsDeleter>;

}  // namespace vornalt::platform

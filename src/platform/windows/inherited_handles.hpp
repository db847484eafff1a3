#pragma once
// The attribute list that hands a child exactly the handles named, and no other
// inheritable handle of ours.
#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vornalt::platform {

class InheritedHandles {
public:
    // `handles` must be valid and inheritable; a value named twice is given once, as
    // the list refuses duplicates. Fails with the system's error text.
    static std::expected<std::unique_ptr<InheritedHandles>, std::string> of(
        std::vector<HANDLE> handles);

    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles();

    // For STARTUPINFOEXW, with EXTENDED_STARTUPINFO_PRESENT and bInheritHandles TRUE.
    LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    }

private:
    InheritedHandles() = default;
    // The list points into `handles_` rather than copying it: both stay where they are
    // for the object's life, which is why it is never moved.
    std::vector<HANDLE> handles_;
    std::vector<std::byte> buffer_;
    bool initialised_ = false;
};

}  // namespace vornalt::platform

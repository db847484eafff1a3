#include "platform/windows/inherited_handles.hpp"

#include <algorithm>

#include "platform/windows/system_error.hpp"

namespace vornalt::platform {

std::expected<std::unique_ptr<InheritedHandles>, std::string> InheritedHandles::of(
    std::vector<HANDLE> handles) {
    std::unique_ptr<InheritedHandles> list(new InheritedHandles());
    for (HANDLE handle : handles) {
        if (std::ranges::find(list->handles_, handle) == list->handles_.end()) {
            list->handles_.push_back(handle);
        }
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return std::unexpected(system_error_text(::GetLastError()));
    list->buffer_.resize(size);
    if (!::InitializeProcThreadAttributeList(list->attributes(), 1, 0, &size)) {
        return std::unexpected(system_error_text(::GetLastError()));
    }
    list->initialised_ = true;
    if (!::UpdateProcThreadAttribute(list->attributes(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     list->handles_.data(), list->handles_.size() * sizeof(HANDLE),
                                     nullptr, nullptr)) {
        return std::unexpected(system_error_text(::GetLastError()));
    }
    return list;
}

InheritedHandles::~InheritedHandles() {
    if (initialised_) ::DeleteProcThreadAttributeList(attributes());
}

}  // namespace vornalt::platform

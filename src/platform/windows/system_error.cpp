#include "platform/windows/system_error.hpp"

#include <string_view>

#include "platform/windows/owners.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

std::string system_error_text(DWORD code) {
    wchar_t* raw = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const LocalBuffer<wchar_t> owned(raw);
    std::wstring_view text = length > 0 && raw != nullptr ? std::wstring_view(raw, length)
                                                          : std::wstring_view(L"Unknown error");
    // The system's messages end with CR LF, sometimes after a blank.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return to_utf8_lossy(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vornalt::platform

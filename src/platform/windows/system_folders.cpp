#include "platform/windows/system_folders.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

namespace vornalt::platform {

namespace {

// A text SHGetKnownFolderPath allocated for us; the caller frees it even on failure.
struct CoTaskMemDeleter {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};
using CoTaskText = std::unique_ptr<wchar_t, CoTaskMemDeleter>;

}  // namespace

std::optional<std::wstring> system_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) return std::nullopt;
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);  // the size needed, terminator included
    }
}

// Named even when it does not exist, so that a search can say where it looked.
std::optional<std::wstring> known_folder(REFKNOWNFOLDERID folder) {
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(folder, KF_FLAG_DONT_VERIFY, nullptr, &raw);
    const CoTaskText path(raw);
    if (FAILED(result) || !path || path.get()[0] == L'\0') return std::nullopt;
    return std::wstring(path.get());
}

bool is_existing_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace vornalt::platform

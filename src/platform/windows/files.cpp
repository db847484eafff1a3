#include "platform/files.hpp"

#include <windows.h>

#include "platform/windows/owners.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

namespace {

// The entry itself opened with no access right; directories need backup semantics.
UniqueHandle open_for_information(const std::string& utf8_path) {
    const auto wide = to_wide(utf8_path);
    if (!wide || wide->empty()) return UniqueHandle();
    return UniqueHandle(::CreateFileW(wide->c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<BY_HANDLE_FILE_INFORMATION> information_of(const std::string& utf8_path) {
    const UniqueHandle entry = open_for_information(utf8_path);
    BY_HANDLE_FILE_INFORMATION information;
    if (!entry.valid() || !::GetFileInformationByHandle(entry.get(), &information)) {
        return std::nullopt;
    }
    return information;
}

}  // namespace

std::optional<std::string> read_small_file(const std::string& utf8_path, std::size_t max_bytes) {
    const auto wide = to_wide(utf8_path);
    if (!wide || wide->empty()) return std::nullopt;
    const UniqueHandle file(::CreateFileW(wide->c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string content;
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr)) return std::nullopt;
        if (got == 0) return content;
        content.append(chunk, got);
        if (content.size() > max_bytes) return std::nullopt;
    }
}

// Windows runs any file of the right form; a folder is the one thing that cannot be.
bool is_executable_file(const std::string& utf8_path) {
    const auto information = information_of(utf8_path);
    return information && (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<bool> same_file(const std::string& utf8_path, const std::string& other_utf8_path) {
    const auto one = information_of(utf8_path);
    const auto other = information_of(other_utf8_path);
    if (!one || !other) return std::nullopt;
    return one->dwVolumeSerialNumber == other->dwVolumeSerialNumber &&
           one->nFileIndexHigh == other->nFileIndexHigh &&
           one->nFileIndexLow == other->nFileIndexLow;
}

}  // namespace vornalt::platform

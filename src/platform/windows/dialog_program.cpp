#include "platform/windows/dialog_program.hpp"

#include <windows.h>

#include <string_view>

#include "platform/windows/system_folders.hpp"

namespace vornalt::platform {

namespace {

constexpr std::wstring_view PROGRAM_NAME = L"powershell.exe";
constexpr std::wstring_view SYSTEM_SUBFOLDER = L"\\WindowsPowerShell\\v1.0\\";

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    if (length == 0 || length >= needed) return std::nullopt;
    value.resize(length);
    return value;
}

// "X:\..." or "\\server\share\...": a folder that does not depend on where we run.
// Empty entries, ".", "bin", "\bin" (the current drive) and "X:bin" (the current
// folder of a drive) all do.
bool is_absolute_folder(std::wstring_view folder) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (folder.size() >= 3 && folder[1] == L':' && separator(folder[2])) {
        const wchar_t drive = folder[0];
        return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    }
    return folder.size() >= 3 && separator(folder[0]) && separator(folder[1]);
}

std::optional<std::wstring> found_on_path() {
    const auto path = environment_variable(L"PATH");
    if (!path) return std::nullopt;
    std::wstring_view rest(*path);
    while (!rest.empty()) {
        const std::size_t end = rest.find(L';');
        std::wstring_view folder = rest.substr(0, end);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        // Quotes around an entry are part of PATH's own syntax, not of the folder.
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (!is_absolute_folder(folder)) continue;
        std::wstring candidate(folder);
        if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
        candidate += PROGRAM_NAME;
        if (is_existing_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::wstring system_dialog_program_location() {
    return system_folder().value_or(L"%SystemRoot%\\System32") + std::wstring(SYSTEM_SUBFOLDER) +
           std::wstring(PROGRAM_NAME);
}

std::optional<std::wstring> dialog_program() {
    if (system_folder()) {
        std::wstring candidate = system_dialog_program_location();
        if (is_existing_file(candidate)) return candidate;
    }
    return found_on_path();
}

}  // namespace vornalt::platform

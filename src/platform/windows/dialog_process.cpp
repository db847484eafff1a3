#include "platform/dialog_process.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/windows/command_line.hpp"
#include "platform/windows/environment_block.hpp"
#include "platform/windows/owners.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

namespace {

constexpr std::wstring_view DIALOG_PROGRAM = L"powershell.exe";

// The texts arrive through VN_TITLE and VN_BODY, never through the script.
constexpr std::wstring_view DIALOG_SCRIPT =
    L"Add-Type -AssemblyName System.Windows.Forms; $r = "
    L"[System.Windows.Forms.MessageBox]::Show($env:VN_BODY, $env:VN_TITLE, 'OKCancel', "
    L"'Warning', 'Button2'); if ($r -eq 'OK') { exit 0 } else { exit 1 }";

std::unexpected<std::string> last_error() {
    return std::unexpected(system_error_text(::GetLastError()));
}

}  // namespace

// powershell.exe is named without a directory so that CreateProcessW's own search
// finds it. The child inherits our standard handles; the script writes nothing.
std::expected<int, std::string> run_confirmation_dialog(const std::string& title,
                                                        const std::string& body) {
    const auto wide_title = to_wide(title);
    const auto wide_body = to_wide(body);
    if (!wide_title || !wide_body) {
        return std::unexpected(system_error_text(ERROR_NO_UNICODE_TRANSLATION));
    }
    auto environment =
        environment_block_with({{L"VN_TITLE", *wide_title}, {L"VN_BODY", *wide_body}});
    if (!environment) return last_error();

    std::wstring command_line =
        windows_command_line({std::wstring(DIALOG_PROGRAM), L"-NoProfile", L"-NonInteractive",
                              L"-Command", std::wstring(DIALOG_SCRIPT)});

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, environment->data(), nullptr, &startup,
                          &started)) {
        return last_error();
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);

    if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) return last_error();
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.get(), &exit_code)) return last_error();
    // NTSTATUS codes of a crashed child come back as large unsigned values; as an
    // int they are simply not 0, which is all that counts.
    return static_cast<int>(exit_code);
}

}  // namespace vornalt::platform

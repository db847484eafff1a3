#include "platform/dialog_process.hpp"

#include <windows.h>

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

// The null device, opened so that the child inherits it.
UniqueHandle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

std::optional<std::string> dialog_display_missing() {
    return std::nullopt;  // a desktop session always has somewhere to show a window
}

// powershell.exe is named without a directory so that CreateProcessW's own search
// finds it. Its standard input and output are the null device, not ours: ours are
// the browser's pipes, and powershell.exe reads a redirected standard input to its
// end, which would swallow the requests waiting there and, with the browser keeping
// the pipe open, never end; anything it printed would break the response stream.
// Standard error stays ours.
std::expected<DialogAnswer, std::string> run_confirmation_dialog(
    const std::string& title, const std::string& body, const std::string& /*cancel_label*/) {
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

    const UniqueHandle null_input = open_null_device(GENERIC_READ);
    const UniqueHandle null_output = open_null_device(GENERIC_WRITE);
    if (!null_input.valid() || !null_output.valid()) return last_error();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.get();
    startup.hStdOutput = null_output.get();
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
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
    // Cancel, closing the box, and PowerShell failing inside all leave the card alone.
    return exit_code == 0 ? DialogAnswer::confirmed : DialogAnswer::declined;
}

}  // namespace vornalt::platform

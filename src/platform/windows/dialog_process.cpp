#include "platform/dialog_process.hpp"

#include <windows.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/stdio.hpp"
#include "platform/windows/bound_job.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/dialog_program.hpp"
#include "platform/windows/environment_block.hpp"
#include "platform/windows/inherited_handles.hpp"
#include "platform/windows/owners.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

namespace {

// The texts arrive through VN_TITLE and VN_BODY, never through the script. Any error
// before the user answers (Add-Type refused in Constrained Language Mode, Windows Forms
// missing) ends the script with a status of its own, never with Cancel's.
constexpr std::wstring_view DIALOG_SCRIPT =
    L"$ErrorActionPreference = 'Stop'; trap { exit 2 }; "
    L"Add-Type -AssemblyName System.Windows.Forms; $r = "
    L"[System.Windows.Forms.MessageBox]::Show($env:VN_BODY, $env:VN_TITLE, 'OKCancel', "
    L"'Warning', 'Button2'); if ($r -eq 'OK') { exit 0 } else { exit 1 }";

// The script's exit statuses: OK, then Cancel or closing the box, then no box shown.
constexpr DWORD EXIT_OK = 0;
constexpr DWORD EXIT_CANCEL = 1;
constexpr DWORD EXIT_NOT_SHOWN = 2;

std::unexpected<std::string> last_error() {
    return std::unexpected(system_error_text(::GetLastError()));
}

// The null device, opened so that the child can inherit it.
UniqueHandle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr));
}

// An inheritable copy of our standard error, or nothing where there is none to give: no
// handle at all, or an old console's pseudo-handle, which a handle list cannot carry.
UniqueHandle inheritable_standard_error() {
    const HANDLE ours = ::GetStdHandle(STD_ERROR_HANDLE);
    if (ours == nullptr || ours == INVALID_HANDLE_VALUE ||
        (reinterpret_cast<ULONG_PTR>(ours) & 3) == 3) {
        return UniqueHandle();
    }
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    return UniqueHandle(copy);
}

std::string exit_code_text(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof(text), code < 256 ? "%lu" : "0x%08lX",
                  static_cast<unsigned long>(code));
    return text;
}

std::expected<DialogAnswer, std::string> answer_of(DWORD exit_code) {
    switch (exit_code) {
        case EXIT_OK:
            return DialogAnswer::confirmed;
        case EXIT_CANCEL:
            return DialogAnswer::declined;
        case EXIT_NOT_SHOWN:
            return std::unexpected(std::string(
                "PowerShell could not show the message box (Windows Forms unavailable, or "
                "scripts restricted on this computer)"));
        default:
            return std::unexpected("powershell.exe ended without an answer (exit code " +
                                   exit_code_text(exit_code) + ")");
    }
}

// Waits for the dialog without a time limit as long as the browser is there. A crashed
// browser leaves us running with broken pipes: the dialog is ended then, since nobody
// waits for its answer, and the wait fails.
std::expected<void, std::string> wait_while_browser_there(HANDLE job, HANDLE process) {
    constexpr DWORD LOOK_MS = 250;
    for (;;) {
        const DWORD waited = ::WaitForSingleObject(process, LOOK_MS);
        if (waited == WAIT_OBJECT_0) return {};
        if (waited == WAIT_FAILED) return last_error();
        if (browser_gone()) {
            ::TerminateJobObject(job, EXIT_CANCEL);
            ::WaitForSingleObject(process, INFINITE);
            return std::unexpected(
                std::string("the browser closed the connection while the dialog was open"));
        }
    }
}

}  // namespace

std::optional<std::string> dialog_display_missing() {
    return std::nullopt;  // a desktop session always has somewhere to show a window
}

// Its standard input and output are the null device, not ours: ours are the browser's
// pipes, and powershell.exe reads a redirected standard input to its end, which would
// swallow the requests waiting there and, with the browser keeping the pipe open, never
// end; anything it printed would break the response stream. Standard error stays ours.
// It inherits these three handles and nothing else of ours, and runs in a job that
// ends it when we end: a dialog left behind by a closed port would confirm nothing.
// It is also ended when the browser goes while it waits (see wait_while_browser_there).
// Windows labels the message box's buttons itself, in the user's language.
std::expected<DialogAnswer, std::string> run_confirmation_dialog(
    const std::string& title, const std::string& body, const std::string& /*cancel_label*/) {
    const auto wide_title = to_wide(title);
    const auto wide_body = to_wide(body);
    if (!wide_title || !wide_body) {
        return std::unexpected(system_error_text(ERROR_NO_UNICODE_TRANSLATION));
    }
    const auto program = dialog_program();
    if (!program) return std::unexpected(system_error_text(ERROR_FILE_NOT_FOUND));
    auto environment =
        environment_block_with({{L"VN_TITLE", *wide_title}, {L"VN_BODY", *wide_body}});
    if (!environment) return last_error();

    std::wstring command_line = windows_command_line(
        {*program, L"-NoProfile", L"-NonInteractive", L"-Command", std::wstring(DIALOG_SCRIPT)});

    const UniqueHandle null_input = open_null_device(GENERIC_READ);
    const UniqueHandle null_output = open_null_device(GENERIC_WRITE);
    if (!null_input.valid() || !null_output.valid()) return last_error();
    const UniqueHandle error_output = inheritable_standard_error();
    const HANDLE child_error = error_output.valid() ? error_output.get() : null_output.get();
    auto inherited = InheritedHandles::of({null_input.get(), null_output.get(), child_error});
    if (!inherited) return std::unexpected(std::move(inherited.error()));

    auto job = create_bound_job();
    if (!job) return std::unexpected(std::move(job.error()));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = null_output.get();
    startup.StartupInfo.hStdError = child_error;
    startup.lpAttributeList = (*inherited)->attributes();
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so that no moment of it runs unbound.
    if (!::CreateProcessW(
            program->c_str(), command_line.data(), nullptr, nullptr, TRUE,
            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
            environment->data(), nullptr, &startup.StartupInfo, &started)) {
        return last_error();
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    if (!::AssignProcessToJobObject(job->get(), process.get()) ||
        ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const auto failure = last_error();
        ::TerminateProcess(process.get(), EXIT_CANCEL);
        return failure;
    }

    if (auto waited = wait_while_browser_there(job->get(), process.get()); !waited) {
        return std::unexpected(std::move(waited.error()));
    }
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.get(), &exit_code)) return last_error();
    return answer_of(exit_code);
}

}  // namespace vornalt::platform

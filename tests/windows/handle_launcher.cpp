// Starts a program as a parent holding an inheritable handle would: opens the file named
// by HELD_FILE as an inheritable handle, puts its value (in decimal) in STANDIN_HANDLE,
// and starts its arguments as a command line with every inheritable handle and its own
// standard handles, then exits with the program's exit code.
#include <windows.h>

#include <string>

namespace {

HANDLE inheritable_copy(DWORD which) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 120;
    wchar_t path[32768];
    const DWORD length = GetEnvironmentVariableW(L"HELD_FILE", path, 32768);
    if (length == 0 || length >= 32768) return 121;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE held = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    &inheritable, OPEN_ALWAYS, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 122;
    SetEnvironmentVariableW(
        L"STANDIN_HANDLE",
        std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(held)))
            .c_str());

    std::wstring command_line;
    for (int i = 1; i < argc; ++i) command_line += L"\"" + std::wstring(argv[i]) + L"\" ";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_copy(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_copy(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable_copy(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return 123;
    }
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD exit_code = 124;
    GetExitCodeProcess(started.hProcess, &exit_code);
    return static_cast<int>(exit_code);
}

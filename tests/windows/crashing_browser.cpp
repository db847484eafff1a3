// A browser that crashes while the confirmation waits: it starts its arguments as a
// command line on two pipes of its own (CreatePipe, as a browser makes them), writes
// the request held in the file named by its first argument, waits until the file named
// by STANDIN_STARTED exists (the dialog is up), and then ends without a word. Its ends
// of both pipes close with it; the program it started is left running. The program's
// standard error is an inheritable copy of this one's.
#include <windows.h>

#include <string>

namespace {

HANDLE inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 120;
    const HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 121;
    static char request[65536];
    DWORD request_size = 0;
    if (!ReadFile(file, request, sizeof request, &request_size, nullptr)) return 121;
    CloseHandle(file);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr,
           output_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, &inheritable, 0) ||
        !CreatePipe(&output_read, &output_write, &inheritable, 0)) {
        return 122;
    }
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);

    std::wstring command_line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) command_line += L' ';
        command_line += L'"';
        command_line += argv[i];
        command_line += L'"';
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = output_write;
    startup.hStdError = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return 123;
    }
    CloseHandle(input_read);
    CloseHandle(output_write);
    DWORD written = 0;
    if (!WriteFile(input_write, request, request_size, &written, nullptr)) return 124;

    wchar_t started_file[32768];
    const DWORD length = GetEnvironmentVariableW(L"STANDIN_STARTED", started_file, 32768);
    if (length == 0 || length >= 32768) return 125;
    for (int waited = 0; waited < 600; ++waited) {
        if (GetFileAttributesW(started_file) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(100);
    }
    return 126;
}

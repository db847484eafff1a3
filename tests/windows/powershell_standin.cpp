// Stands in for powershell.exe: in the system folder of the Wine prefix, where the
// bridge starts it from, and planted in places the bridge must never start it from.
//
// It writes to the file named by STANDIN_RECORD, as UTF-8 fields each ended by a
// NUL: its arguments after the program name, then the value of VN_TITLE, the value
// of VN_BODY, and how many entries of its environment block carry either name in
// any letter case, and how many bytes it could read from its standard input. It
// writes a line to its standard output, and exits with the number in STANDIN_EXIT
// (0 when unset). When STANDIN_CODE_POINTS names a file, it also writes there the
// Unicode code points of VN_TITLE and of VN_BODY, as read in UTF-16, in hexadecimal
// separated by blanks, one line each: what the message box would be given.
//
// With STANDIN_HANDLE (a handle's value, in decimal) and HELD_FILE, it writes two lines to
// the file named by STANDIN_HANDLE_RECORD: first the verdict on a handle to HELD_FILE that
// it opens itself (the control: "held", or the check cannot see a handle at all), then the
// verdict on the value in STANDIN_HANDLE. A verdict is "held" when the value is an open
// handle of this process to that file, "not held" when it is no open handle or one to
// something else, and "check failed: " with the failing call and its error code when the
// file itself could not be looked at. With STANDIN_STARTED, it creates that file and then waits,
// up to a minute, to be ended.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, nullptr);
    return text;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 || length >= 32768) return L"<unset>";
    return std::wstring(value, length);
}

bool named(const wchar_t* entry, const wchar_t* name) {
    const std::size_t length = std::wcslen(name);
    return _wcsnicmp(entry, name, length) == 0 && entry[length] == L'=';
}

// Reads standard input to its end, as a child that takes input would.
std::size_t bytes_on_stdin() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    std::size_t total = 0;
    DWORD got = 0;
    while (input != nullptr && input != INVALID_HANDLE_VALUE &&
           ReadFile(input, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        total += got;
    }
    return total;
}

int dialog_variable_entries() {
    wchar_t* block = GetEnvironmentStringsW();
    int count = 0;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        if (named(entry, L"VN_TITLE") || named(entry, L"VN_BODY")) ++count;
    }
    FreeEnvironmentStringsW(block);
    return count;
}

std::string check_failed(const char* call) {
    return "check failed: " + std::string(call) + " (error " + std::to_string(GetLastError()) + ")";
}

// Whether the handle of the given value in this process is one to the file at `path`.
// A value that is no open handle, or a handle to something else, reads as "not held";
// a failure to look at the file itself is the check's own, and says so.
std::string handle_verdict(HANDLE handle, const std::wstring& path) {
    DWORD flags = 0;
    BY_HANDLE_FILE_INFORMATION held{};
    if (!GetHandleInformation(handle, &flags) || !GetFileInformationByHandle(handle, &held)) {
        return "not held";
    }
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return check_failed("CreateFileW");
    BY_HANDLE_FILE_INFORMATION named{};
    const bool read = GetFileInformationByHandle(file, &named) != 0;
    const std::string failure = read ? "" : check_failed("GetFileInformationByHandle");
    CloseHandle(file);
    if (!read) return failure;
    const bool same = held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      held.nFileIndexHigh == named.nFileIndexHigh &&
                      held.nFileIndexLow == named.nFileIndexLow;
    return same ? "held" : "not held";
}

// A handle to the file that this process opens itself: the check must see it as held.
std::string own_handle_verdict(const std::wstring& path) {
    const HANDLE own = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (own == INVALID_HANDLE_VALUE) return check_failed("CreateFileW (own)");
    const std::string verdict = handle_verdict(own, path);
    CloseHandle(own);
    return verdict;
}

void report_handle() {
    const std::wstring value = variable(L"STANDIN_HANDLE");
    if (value == L"<unset>") return;
    const std::wstring path = variable(L"HELD_FILE");
    // The value in question is looked at before this process opens a handle of its own,
    // which could otherwise be given that very value.
    const std::string inherited = handle_verdict(
        reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(_wtoi64(value.c_str()))), path);
    const std::string lines = own_handle_verdict(path) + "\n" + inherited + "\n";
    if (FILE* file = _wfopen(variable(L"STANDIN_HANDLE_RECORD").c_str(), L"wb")) {
        std::fwrite(lines.data(), 1, lines.size(), file);
        std::fclose(file);
    }
}

// Surrogate pairs are joined; an unpaired surrogate is written as it is.
std::string code_points(const std::wstring& text) {
    std::string line;
    char number[16];
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned long point = static_cast<unsigned short>(text[i]);
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size()) {
            const unsigned long low = static_cast<unsigned short>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        std::snprintf(number, sizeof(number), "%lx", point);
        if (!line.empty()) line += ' ';
        line += number;
    }
    return line + '\n';
}

void record_code_points() {
    const std::wstring path = variable(L"STANDIN_CODE_POINTS");
    if (path == L"<unset>") return;
    const std::string lines =
        code_points(variable(L"VN_TITLE")) + code_points(variable(L"VN_BODY"));
    if (FILE* file = _wfopen(path.c_str(), L"wb")) {
        std::fwrite(lines.data(), 1, lines.size(), file);
        std::fclose(file);
    }
}

void wait_when_asked() {
    const std::wstring started = variable(L"STANDIN_STARTED");
    if (started == L"<unset>") return;
    if (FILE* file = _wfopen(started.c_str(), L"wb")) std::fclose(file);
    Sleep(60000);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // First, while this process has opened nothing of its own.
    report_handle();
    std::string record;
    for (int i = 1; i < argc; ++i) record += utf8(argv[i]) + '\0';
    record += utf8(variable(L"VN_TITLE")) + '\0';
    record += utf8(variable(L"VN_BODY")) + '\0';
    record += std::to_string(dialog_variable_entries()) + '\0';
    record += std::to_string(bytes_on_stdin()) + '\0';

    const char noise[] = "output that must not reach the browser\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), noise, sizeof(noise) - 1, &written, nullptr);

    const std::wstring path = variable(L"STANDIN_RECORD");
    if (FILE* file = _wfopen(path.c_str(), L"wb")) {
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
    }
    record_code_points();
    wait_when_asked();
    const std::wstring exit_code = variable(L"STANDIN_EXIT");
    return exit_code == L"<unset>" ? 0 : _wtoi(exit_code.c_str());
}

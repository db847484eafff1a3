#include "platform/stdio.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "platform/windows/system_error.hpp"

namespace vornalt::platform {

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t MAX_CHUNK = 0x40000000;

// Where frames are written: a private duplicate of the original standard output once
// prepare_stdio() has run. Set once at start, before anything is loaded.
HANDLE frame_output = nullptr;

// The middleware is a third party's code in our process, and some print on standard
// output. Only frames may reach the browser: the process's standard output (handle and
// C runtime descriptor 1) becomes NUL, and frames go to the private duplicate.
void keep_frames_apart() {
    const HANDLE original = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (original == nullptr || original == INVALID_HANDLE_VALUE) return;
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, original, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return;
    const int null_descriptor = _open("NUL", _O_WRONLY | _O_BINARY);
    if (null_descriptor < 0) {
        ::CloseHandle(copy);
        return;
    }
    // _dup2 onto descriptor 1 also points STD_OUTPUT_HANDLE at NUL.
    if (_dup2(null_descriptor, 1) != 0) {
        ::CloseHandle(copy);
    } else {
        ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
        frame_output = copy;
    }
    _close(null_descriptor);
}

std::expected<void, std::string> write_all(HANDLE handle, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MAX_CHUNK));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            return std::unexpected(system_error_text(::GetLastError()));
        }
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes = bytes.subspan(written);
    }
    return {};
}

// A pipe whose other end is closed. Anything else (a console, a file, a pipe that only
// cannot be peeked at through this handle) counts as open.
bool pipe_broken(HANDLE pipe) {
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE) return false;
    if (::GetFileType(pipe) != FILE_TYPE_PIPE) return false;
    DWORD available = 0;
    if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

void prepare_stdio() {
    // The bytes below go straight to the handles, but anything that writes through
    // the C runtime must not turn LF into CR LF or stop at 0x1A either.
    // A stream without a descriptor (no console, no pipe) is left alone.
    for (FILE* stream : {stdin, stdout}) {
        if (const int descriptor = _fileno(stream); descriptor >= 0)
            _setmode(descriptor, _O_BINARY);
    }
    keep_frames_apart();
}

std::expected<std::size_t, std::string> read_stdin(std::span<std::byte> buffer) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // A process started without standard input has nothing to read.
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return 0;
    const auto chunk = static_cast<DWORD>(std::min(buffer.size(), MAX_CHUNK));
    DWORD got = 0;
    if (::ReadFile(input, buffer.data(), chunk, &got, nullptr)) return got;
    const DWORD error = ::GetLastError();
    // The writer closing its end of the pipe is how a browser ends the stream.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(system_error_text(error));
}

std::expected<void, std::string> write_stdout(std::span<const std::byte> head,
                                              std::span<const std::byte> body) {
    const HANDLE output =
        frame_output != nullptr ? frame_output : ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
    if (auto written = write_all(output, head); !written) return written;
    return write_all(output, body);
}

bool prepare_terminal_output() {
    const HANDLE output =
        frame_output != nullptr ? frame_output : ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || !::GetConsoleMode(output, &mode)) return false;
    // The report is UTF-8; colours need the console to read escape sequences.
    ::SetConsoleOutputCP(CP_UTF8);
    return ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool input_is_terminal() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetFileType says "character device" for NUL too; only a console has a mode.
    return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode);
}

void write_stderr_line(std::string_view line) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    // Nothing allocated: this is also how running out of memory is reported.
    static constexpr char LINE_FEED[] = {'\n'};
    if (write_all(error, std::as_bytes(std::span(line)))) {
        (void)write_all(error, std::as_bytes(std::span(LINE_FEED)));
    }
}

bool browser_gone() {
    // A browser keeps our input open until it has our answer, and a crashed one leaves
    // both pipes broken.
    return pipe_broken(::GetStdHandle(STD_INPUT_HANDLE)) ||
           pipe_broken(frame_output != nullptr ? frame_output : ::GetStdHandle(STD_OUTPUT_HANDLE));
}

}  // namespace vornalt::platform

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

}  // namespace

void prepare_stdio() {
    // The bytes below go straight to the handles, but anything that writes through
    // the C runtime must not turn LF into CR LF or stop at 0x1A either.
    // A stream without a descriptor (no console, no pipe) is left alone.
    for (FILE* stream : {stdin, stdout}) {
        if (const int descriptor = _fileno(stream); descriptor >= 0)
            _setmode(descriptor, _O_BINARY);
    }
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
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
    if (auto written = write_all(output, head); !written) return written;
    return write_all(output, body);
}

void write_stderr_line(std::string_view line) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    std::string text(line);
    text.push_back('\n');
    (void)write_all(error, std::as_bytes(std::span(text)));
}

}  // namespace vornalt::platform

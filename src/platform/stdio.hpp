#pragma once
// Raw standard input and output: no translation, no user-space buffering.
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace vornalt::platform {

// Puts both streams in binary mode and keeps a closed output pipe from killing the process.
void prepare_stdio();

// Reads up to buffer.size() bytes. 0 means the stream ended (a closed pipe counts
// as the end). Interrupted reads are retried. The error is the system's text.
std::expected<std::size_t, std::string> read_stdin(std::span<std::byte> buffer);

// Writes all of head then all of body, continuing partial writes.
std::expected<void, std::string> write_stdout(std::span<const std::byte> head,
                                              std::span<const std::byte> body);

// True once the browser has visibly gone, checked without waiting: on Linux the
// reading end of our output is closed (the pipe reports an error or a hang-up); on
// Windows our input or output pipe is broken. The end of our input alone is not
// enough on Linux: a browser could close its writing end once the message is sent.
bool browser_gone();

// True when standard output is a terminal that shows colours; on Windows the console
// is also switched to UTF-8 text and escape sequences. False for a pipe or a file.
bool prepare_terminal_output();

// True when standard input is a terminal (on Windows, a console), as when a person
// starts the program by hand; a browser gives a pipe.
bool input_is_terminal();

// Writes one line to standard error, ignoring failures.
void write_stderr_line(std::string_view line);

}  // namespace vornalt::platform

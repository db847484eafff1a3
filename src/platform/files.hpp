#pragma once
// Questions about files that the diagnosis asks: read a small file, is it a program,
// are two paths the same file.
#include <cstddef>
#include <optional>
#include <string>

namespace vornalt::platform {

// The whole file, or nothing when it cannot be opened or read, or holds more than
// `max_bytes`.
std::optional<std::string> read_small_file(const std::string& utf8_path, std::size_t max_bytes);

// A regular file (links followed) that this user may run.
bool is_executable_file(const std::string& utf8_path);

// True when both paths name the same file on disk (links followed); nothing when
// either cannot be examined.
std::optional<bool> same_file(const std::string& utf8_path, const std::string& other_utf8_path);

}  // namespace vornalt::platform

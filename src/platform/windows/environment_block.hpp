#pragma once
// A Unicode environment block for a child process.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vornalt::platform {

// This process's environment with the given variables set (an inherited variable
// of the same name, in any letter case, is replaced), sorted by name without
// regard to case as Windows keeps it, each entry NUL-terminated and the block
// closed by one more NUL. Nothing when the environment cannot be read.
std::optional<std::wstring> environment_block_with(
    const std::vector<std::pair<std::wstring, std::wstring>>& variables);

}  // namespace vornalt::platform

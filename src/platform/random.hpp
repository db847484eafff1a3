#pragma once
#include <cstddef>
#include <span>

namespace vornalt::platform {

// Fills the buffer from the operating system's random source. False when it failed;
// the buffer must then not be used.
bool fill_random(std::span<std::byte> buffer);

}  // namespace vornalt::platform

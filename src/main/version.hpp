#pragma once
#include <cstddef>
#include <string_view>

namespace vornalt {

inline constexpr std::string_view BRIDGE_NAME = "vornalt-bridge";
inline constexpr std::string_view BRIDGE_VERSION = "0.1.7";
// Bound on a frame's payload, inclusive, in both directions.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1048576;

}  // namespace vornalt

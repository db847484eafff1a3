#pragma once
// Native-messaging frames as the driver sends and receives them.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vornalt::bench {

// One frame: 4-byte little-endian length, then the payload.
std::string frame(std::string_view payload);

// Writes input to `to` (from a second thread when it may not fit in the pipe) while
// reading `responses` frames from `from`. Gives the first response's payload.
std::expected<std::string, std::string> exchange(int to, int from, std::string_view input,
                                                 std::size_t responses);

}  // namespace vornalt::bench
